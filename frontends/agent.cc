#include "frontends/agent.h"

#include <chrono>
#include <memory>
#include <thread>

#include "frontends/redis_queue.h"
#include "frontends/request_line.h"
#include "platform/queue_file.h"
#include "platform/redis_client.h"
#include "platform/redis_thread_clients.h"
#include "platform/text.h"
#include "results/cache_keys.h"
#include "results/cache_store.h"
#include "state/module_state.h"

namespace varnex {
namespace {

// The wait for the result cache file: a first pause, then at most
// kMaxPollTests tests kPollInterval apart, and one pause more at the end.
constexpr auto kFirstPause = std::chrono::milliseconds(500);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr int kMaxPollTests = 501;

// Waits for the result entry of `sort` and `keyword` in `store`.
void AwaitResult(CacheStore& store, const std::u16string& sort, const std::u16string& keyword) {
  auto present = [&] { return store.Stamp(CacheEntryKind::kResult, sort, keyword).has_value(); };
  std::this_thread::sleep_for(kFirstPause);
  for (int test = 1; !present() && test < kMaxPollTests; ++test) {
    std::this_thread::sleep_for(kPollInterval);
  }
  std::this_thread::sleep_for(kPollInterval);
}

// Appends `line` to the queue file of folder `server_path`, or to the Redis
// stream when `server_path` is a redis:// address (on the thread's own
// connection, kept for the next page).
void Queue(const std::u16string& server_path, const std::u16string& line) {
  if (!platform::IsRedisUrl(server_path)) {
    platform::AppendQueueLine(platform::Utf16ToUtf8(QueueFilePath(server_path)), line);
    return;
  }
  const platform::RedisAddress address = platform::ParseRedisUrl(platform::Utf16ToUtf8(server_path));
  EnqueueRequest(platform::ThreadRedisClient(address), RedisQueueKeys(address.key_prefix),
                 platform::Utf16ToUtf8(line));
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
  KeywordFolder(keyword);  // an empty keyword has no cache entry
  const std::unique_ptr<CacheStore> store = OpenCacheStore(state.CachePath);

  Queue(state.ServerPath, line);

  AwaitResult(*store, sort, keyword);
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
