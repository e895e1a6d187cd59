// varnex agent: queue a request as a page does, and wait for its result
// cache entry (a file, or a key on Redis).
#include <cstdio>
#include <memory>
#include <optional>

#include "frontends/agent.h"
#include "platform/text.h"
#include "results/cache_store.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/redis_options.h"

namespace tools {
namespace {

// The exit status when the wait ended without the result cache file.
constexpr int kNoCacheFile = 2;

// The two folder options are joined with the Redis options.
std::vector<Option> AgentOptions() {
  static constexpr Option kFolders[] = {
      {"--server-path", "DIR", "the folder of the queue file keyword.dat"},
      {"--cache", "DIR", "the cache folder the worker writes"}};
  return JoinOptions({kFolders, kRedisOptions});
}

int RunAgent(const std::vector<std::string>& args) {
  const CommandLine line = kAgentCommand.Parse(args);
  // Exactly two positional arguments are taken: SORT, then KEYWORD.
  line.ExpectPositional(2, 2, kAgentCommand.Usage());
  RefuseFolderOptions(line);
  // A Redis URL is used as both the queue address and the cache root; only without one are both
  // folder options read, and if either is missing the usage error is raised.
  std::optional<std::string> server_path = RedisUrlFrom(line);
  std::optional<std::string> cache = server_path;  // one address carries both
  if (!server_path) {
    server_path = line.Value("--server-path");
    cache = line.Value("--cache");
  }
  if (!server_path || !cache) UsageError("usage: " + kAgentCommand.Usage());
  const std::u16string cache_root = platform::Utf8ToUtf16(*cache);
  const std::u16string sort = platform::Utf8ToUtf16(line.positional()[0]);
  const std::u16string keyword = platform::Utf8ToUtf16(line.positional()[1]);

  // The calls run in order: start the page with an empty Variant, configure, queue and wait, then
  // end the page.
  varnex::Agent agent;
  agent.OnStartPage(platform::Variant());
  agent.Config(platform::Utf8ToUtf16(*server_path), cache_root);
  agent.QueueAndWait(sort, keyword);
  agent.OnEndPage();

  // After the wait, a cache store is opened on the same root; a result entry without a stamp gives
  // status 2, otherwise its name (a file path or a Redis key) is printed.
  const std::unique_ptr<varnex::CacheStore> store = varnex::OpenCacheStore(cache_root);
  if (!store->Stamp(varnex::CacheEntryKind::kResult, sort, keyword)) return kNoCacheFile;
  std::printf("%s\n", store->Name(varnex::CacheEntryKind::kResult, sort, keyword).c_str());
  return 0;
}

}  // namespace

const Command kAgentCommand = {
    "agent", "(--server-path DIR --cache DIR | --redis URL [--redis-prefix NAME]) SORT KEYWORD",
    "queue SORT{k}KEYWORD in DIR/keyword.dat (or on Redis) as a page does and wait up to 5.5 s "
    "for the result cache entry: prints its path or key (exit 0), or nothing when it did not "
    "appear (exit 2)",
    AgentOptions, RunAgent};

}  // namespace tools
