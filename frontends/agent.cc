#include "frontends/agent.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "frontends/redis_queue.h"
#include "frontends/request_line.h"
#include "platform/queue_file.h"
#include "platform/redis_client.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "state/module_state.h"

namespace varnex {
namespace {

// The wait for the result cache file: a first pause, then at most
// kMaxPollTests tests kPollInterval apart, and one pause more at the end.
constexpr auto kFirstPause = std::chrono::milliseconds(500);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr int kMaxPollTests = 501;

bool FileExists(const std::u16string& path) {
  struct stat info;
  return ::stat(platform::Utf16ToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Appends `line` to the queue file of folder `server_path`, or to the Redis
// stream when `server_path` is a redis:// address (on the thread's own
// connection, kept for the next page).
void Queue(const std::u16string& server_path, const std::u16string& line) {
  if (!platform::IsRedisUrl(server_path)) {
    platform::AppendQueueLine(platform::Utf16ToUtf8(QueueFilePath(server_path)), line);
    return;
  }
  const std::string url = platform::Utf16ToUtf8(server_path);
  thread_local std::unique_ptr<platform::RedisClient> client;
  if (!client || client->address().ToUrl() != platform::ParseRedisUrl(url).ToUrl()) {
    client = std::make_unique<platform::RedisClient>(platform::ParseRedisUrl(url));
  }
  EnqueueRequest(*client, RedisQueueKeys(client->address().key_prefix), platform::Utf16ToUtf8(line));
}

platform::ClassRegistration registration("Varnex.Agent", [] { return std::make_shared<Agent>(); });

}  // namespace

void Agent::OnStartPage(const platform::Variant&) { State().Configured = 0; }

void Agent::OnEndPage() {}

void Agent::Config(const std::u16string& server_path, const std::u16string& cache_path) {
  CheckThread();
  ModuleState& state = State();
  state.Configured = 1;
  state.ServerPath = server_path;
  state.CachePath = cache_path;
}

void Agent::QueueAndWait(const std::u16string& sort, const std::u16string& keyword) {
  CheckThread();
  const ModuleState& state = State();
  if (state.Configured == 0) return;
  // Everything that can refuse the request runs before it is queued.
  const std::u16string line = RequestLine(sort, keyword);
  const std::u16string cache_file = CachePathsFor(state.CachePath, sort, keyword).result_file;

  Queue(state.ServerPath, line);

  std::this_thread::sleep_for(kFirstPause);
  for (int test = 1; !FileExists(cache_file) && test < kMaxPollTests; ++test) {
    std::this_thread::sleep_for(kPollInterval);
  }
  std::this_thread::sleep_for(kPollInterval);
}

const platform::MethodTable& Agent::Methods() const {
  static const platform::MethodTable table = platform::MethodTable()
                                                 .Add("OnStartPage", &Agent::OnStartPage)
                                                 .Add("OnEndPage", &Agent::OnEndPage)
                                                 .Add("Config", &Agent::Config)
                                                 .Add("Agent", &Agent::QueueAndWait);
  return table;
}

}  // namespace varnex
