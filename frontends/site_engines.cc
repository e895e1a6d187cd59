/*
 * Shares engine figures and suspensions between processes through Redis. A ticker thread calls the
 * derived class's Tick once per kSiteEngineTick and records whether it failed. The reporter pushes
 * its summaries, sends the suspension changes from its EngineHealth and pulls back the shared
 * ones. The view reads every report and suspension into figures that it hands out under its own
 * lock. The Lua scripts run inside Redis as single steps, so each read-and-change happens at once.
 */
#include "frontends/site_engines.h"

#include <utility>

#include "frontends/engine_summary_codec.h"
#include "frontends/redis_queue.h"
#include "platform/error.h"
#include "platform/text.h"

namespace varnex {
namespace {

// Sets an engine's suspension unless a longer one is there already, and
// lists the engine among the suspended. KEYS[1] the suspension, KEYS[2] the
// list; ARGV[1] the pause in ms, ARGV[2] its end (Unix ms), ARGV[3] the
// engine's name.
constexpr char kExtendSuspension[] = R"lua(
if redis.call('PTTL', KEYS[1]) < tonumber(ARGV[1]) then
  redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[1])
end
redis.call('SADD', KEYS[2], ARGV[3])
return 1
)lua";

// The engines suspended now and the ms left of each (name, ms, name, ms,
// ...); forgets those whose pause is over. KEYS[1] the list; ARGV[1] the
// suspensions' key prefix.
constexpr char kReadSuspensions[] = R"lua(
local out = {}
for _, name in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  local left = redis.call('PTTL', ARGV[1] .. name)
  if left > 0 then
    out[#out + 1] = name
    out[#out + 1] = left
  else
    redis.call('SREM', KEYS[1], name)
  end
end
return out
)lua";

// The reports of the workers that still report; forgets the others.
// KEYS[1] the set of workers; ARGV[1] the reports' key prefix.
constexpr char kReadReports[] = R"lua(
local reports = {}
for _, id in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  local report = redis.call('GET', ARGV[1] .. id)
  if report then reports[#reports + 1] = report else redis.call('SREM', KEYS[1], id) end
end
return reports
)lua";

// The workers' set outlives its members by far; it only lists them.
constexpr long long kWorkersLifeMs = 24LL * 3600 * 1000;

// Raises the first reply of type error, so a command that Redis refused fails the whole tick just
// as a lost connection would.
void CheckReplies(const std::vector<platform::RedisReply>& replies) {
  for (const platform::RedisReply& reply : replies) {
    if (reply.type == platform::RedisReply::Type::kError) {
      throw platform::Error(platform::kRedisError, "Redis", reply.text);
    }
  }
}

// The reply of kReadSuspensions, by name.
std::map<std::u16string, std::chrono::milliseconds> Suspensions(const platform::RedisReply& reply) {
  std::map<std::u16string, std::chrono::milliseconds> suspended;
  // Reads the reply as name, ms pairs. A trailing odd element is ignored by the i + 1 bound. A
  // pair is skipped when its name is not a string, its count is not a positive integer, or its
  // name is not valid UTF-8.
  for (size_t i = 0; i + 1 < reply.elements.size(); i += 2) {
    const platform::RedisReply& name = reply.elements[i];
    const platform::RedisReply& left = reply.elements[i + 1];
    if (name.type != platform::RedisReply::Type::kString ||
        left.type != platform::RedisReply::Type::kInteger || left.integer <= 0 ||
        !platform::IsValidUtf8(name.text)) {
      continue;
    }
    suspended[platform::Utf8ToUtf16(name.text)] = std::chrono::milliseconds(left.integer);
  }
  return suspended;
}

int64_t UnixMilliseconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

// All four keys carry the hash tag {engines}, so in Redis Cluster they share one slot and a script
// may touch several of them.
SiteEngineKeys::SiteEngineKeys(std::string_view prefix)
    : workers(std::string(prefix) + "{engines}:workers"),
      suspensions(std::string(prefix) + "{engines}:suspensions"),
      report_prefix(std::string(prefix) + "{engines}:report:"),
      suspended_prefix(std::string(prefix) + "{engines}:suspended:") {}

std::string SiteEngineKeys::Suspended(std::u16string_view engine) const {
  return suspended_prefix + platform::Utf16ToUtf8(engine);
}

SiteEngineTicker::SiteEngineTicker(const std::string& redis_url)
    : address_(platform::ParseRedisUrl(redis_url)), keys_(address_.key_prefix), client_(address_) {}

SiteEngineTicker::~SiteEngineTicker() { Stop(); }

void SiteEngineTicker::Start() {
  // The thread starts only after the derived constructor has set up its members, because Loop
  // calls the virtual Tick at once.
  thread_ = std::thread([this] { Loop(); });
}

// Runs from both the derived and base destructors. The derived one has to stop the thread first,
// since Tick uses derived members; the second call finds the thread joined and only sets the flag
// again.
void SiteEngineTicker::Stop() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.SignalAll();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> SiteEngineTicker::Down() const {
  platform::MutexLock lock(mutex_);
  return down_;
}

bool SiteEngineTicker::Ticked() const {
  platform::MutexLock lock(mutex_);
  return ticked_;
}

void SiteEngineTicker::Loop() {
  platform::MutexLock lock(mutex_);
  while (!stopping_) {
    // The lock is released during Tick, so Down, Ticked and Stop are not held up by a slow Redis
    // exchange. A throw becomes the text kept in down_, and a tick that succeeds clears it.
    lock.Unlock();
    std::optional<std::string> down;
    try {
      Tick(client_);
    } catch (const std::exception& error) {
      down = platform::DescribeException(error);
    }
    lock.Lock();
    down_ = std::move(down);
    ticked_ = true;
    const auto next = std::chrono::steady_clock::now() + kSiteEngineTick;
    // Loops until the next tick is due, because WaitFor can return early. Stop's SignalAll, with
    // stopping_ set, ends both loops at once.
    while (!stopping_ && std::chrono::steady_clock::now() < next) {
      wake_.WaitFor(mutex_, next - std::chrono::steady_clock::now());
    }
  }
}

SiteEngineReporter::SiteEngineReporter(const std::string& redis_url,
                                       std::shared_ptr<EngineStats> stats,
                                       std::shared_ptr<EngineHealth> health)
    : SiteEngineTicker(redis_url),
      id_(NewConsumerName()),
      stats_(std::move(stats)),
      health_(std::move(health)) {
  // Share is called before Start, so it comes before every Tick.
  if (health_) health_->Share();
  Start();
}

SiteEngineReporter::~SiteEngineReporter() { Stop(); }

void SiteEngineReporter::Tick(platform::RedisClient& client) {
  // Changes not sent last time first; a newer one of an engine wins.
  std::map<std::u16string, std::chrono::milliseconds> changes = std::exchange(unsent_, {});
  if (health_) {
    for (auto& [name, pause] : health_->TakeChanges()) changes[name] = pause;
  }
  const std::vector<EngineSummary> summaries =
      stats_ ? stats_->Summaries() : std::vector<EngineSummary>();
  // The report expires after kSiteEngineReportLife unless it is refreshed, which drops a stopped
  // worker from the sums. The workers set gets a day's life again on each tick.
  std::vector<std::vector<std::string>> commands = {
      {"SET", keys_.Report(id_), EncodeEngineSummaries(summaries), "PX",
       std::to_string(kSiteEngineReportLife.count())},
      {"SADD", keys_.workers, id_},
      {"PEXPIRE", keys_.workers, std::to_string(kWorkersLifeMs)},
  };
  const auto now = std::chrono::system_clock::now();
  for (const auto& [name, pause] : changes) {
    // A positive pause extends the shared suspension only when the time left is shorter; PTTL
    // gives a negative value for a missing key or one without expiry, so such a key is set. A zero
    // or negative pause deletes the suspension for every worker.
    if (pause.count() > 0) {
      commands.push_back({"EVAL", kExtendSuspension, "2", keys_.Suspended(name), keys_.suspensions,
                          std::to_string(pause.count()),
                          std::to_string(UnixMilliseconds(now + pause)),
                          platform::Utf16ToUtf8(name)});
    } else {
      commands.push_back({"DEL", keys_.Suspended(name)});
    }
  }
  // The suspension read goes last, so its reply is replies.back() and it already sees the changes
  // this pipeline made.
  if (health_)
    commands.push_back({"EVAL", kReadSuspensions, "1", keys_.suspensions, keys_.suspended_prefix});
  std::vector<platform::RedisReply> replies;
  try {
    replies = client.Pipeline(commands);
    CheckReplies(replies);
  } catch (...) {
    // These changes were already taken out of health, so on a failure they are kept here for the
    // next tick. The rethrow lets Loop record the fault.
    unsent_ = std::move(changes);
    throw;
  }
  if (!health_) return;
  const std::map<std::u16string, std::chrono::milliseconds> shared = Suspensions(replies.back());
  for (const auto& [name, left] : shared) health_->ApplyShared(name, left);
  // Suspended here but no longer elsewhere: ended by another worker's trial.
  for (const auto& [name, until] : health_->Suspended()) {
    if (!shared.contains(name)) health_->ApplyShared(name, std::chrono::milliseconds(0));
  }
}

SiteEngineView::SiteEngineView(const std::string& redis_url) : SiteEngineTicker(redis_url) {
  {
    platform::MutexLock lock(figures_mutex_);
    // Set before the thread starts, so Figures answers with these flags even before the first
    // tick.
    figures_.kept = true;
    figures_.site = true;
  }
  Start();
}

SiteEngineView::~SiteEngineView() { Stop(); }

EngineFigures SiteEngineView::Figures() const {
  platform::MutexLock lock(figures_mutex_);
  return figures_;
}

void SiteEngineView::Tick(platform::RedisClient& client) {
  const platform::RedisReply reports =
      client.Command({"EVAL", kReadReports, "1", keys_.workers, keys_.report_prefix});
  std::vector<std::vector<EngineSummary>> parts;
  for (const platform::RedisReply& report : reports.elements) {
    if (report.type == platform::RedisReply::Type::kString)
      parts.push_back(DecodeEngineSummaries(report.text));
  }
  EngineFigures figures;
  figures.kept = true;
  figures.site = true;
  figures.rules = MergeEngineSummaries(parts);
  // The ms left are turned into end times from a single now, taken after the reports were read.
  const auto now = std::chrono::system_clock::now();
  const platform::RedisReply suspended =
      client.Command({"EVAL", kReadSuspensions, "1", keys_.suspensions, keys_.suspended_prefix});
  for (const auto& [name, left] : Suspensions(suspended)) {
    figures.suspended.emplace(
        name, std::chrono::time_point_cast<std::chrono::system_clock::duration>(now + left));
  }
  // figures_ changes only once both reads have succeeded; a throw above leaves the previous
  // figures in place.
  platform::MutexLock lock(figures_mutex_);
  figures_ = std::move(figures);
}

}  // namespace varnex
