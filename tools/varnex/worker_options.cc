#include "tools/varnex/worker_options.h"

#include "platform/text.h"
#include "tools/varnex/database_options.h"
#include "tools/varnex/redis_options.h"

namespace tools {

varnex::QueueWorkerOptions QueueWorkerOptionsFrom(const CommandLine& line, const std::string& usage) {
  varnex::QueueWorkerOptions options;
  if (auto redis = RedisUrlFrom(line)) {
    // One address carries the queue and the cache.
    options.server_path = options.cache_path = platform::Utf8ToUtf16(*redis);
    ApplyRedisWorkerOptions(line, options);
  } else {
    auto server_path = line.Value("--server-path");
    auto cache = line.Value("--cache");
    if (!server_path || !cache) UsageError("usage: " + usage);
    options.server_path = platform::Utf8ToUtf16(*server_path);
    options.cache_path = platform::Utf8ToUtf16(*cache);
  }
  options.database = DatabaseSettingsFrom(line);
  options.jobs = line.IntegerOr("--jobs", varnex::kDefaultJobs, 1, kMaxJobs);
  options.kept_done_files = line.IntegerOr("--keep-done", varnex::kDefaultKeptDoneFiles, 0, kMaxKeptDoneFiles);
  return options;
}

}  // namespace tools
