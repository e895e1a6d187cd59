/*
 * Builds the queue worker's settings from a parsed command line. It picks one of two storage
 * modes: a Redis URL that serves as both the queue and the cache address, or the pair of folders
 * --server-path and --cache. Then it reads the settings both modes share (database, job count,
 * kept files, engine timeout) and attaches new engine health and statistics objects. A missing or
 * out-of-range value ends in UsageError.
 */
#include "tools/varnex/worker_options.h"

#include <chrono>
#include <memory>

#include "platform/text.h"
#include "search/waiting.h"
#include "tools/varnex/database_options.h"
#include "tools/varnex/redis_options.h"

namespace tools {

varnex::QueueWorkerOptions QueueWorkerOptionsFrom(const CommandLine& line, const std::string& usage) {
  varnex::QueueWorkerOptions options;
  RefuseFolderOptions(line);
  if (auto redis = RedisUrlFrom(line)) {
    // One address carries the queue and the cache.
    options.server_path = options.cache_path = platform::Utf8ToUtf16(*redis);
    // --claim-idle is read only in the Redis branch; the other branch rejects it, so a folder
    // queue never carries a lease time.
    if (auto idle = line.Value("--claim-idle")) {
      options.claim_idle = ParseAge("--claim-idle", *idle);
      // The lease of a search must outlive the whole search: its engines' 5 s
      // and the cache write after them.
      if (options.claim_idle < std::chrono::seconds(6)) {
        UsageError("--claim-idle needs at least 6s, longer than a whole search");
      }
    }
  } else {
    if (line.Has("--claim-idle")) UsageError("--claim-idle needs --redis URL");
    auto server_path = line.Value("--server-path");
    auto cache = line.Value("--cache");
    // Both folders are required together; if either is missing, the error gives the command's
    // usage line rather than naming the option.
    if (!server_path || !cache) UsageError("usage: " + usage);
    options.server_path = platform::Utf8ToUtf16(*server_path);
    options.cache_path = platform::Utf8ToUtf16(*cache);
  }
  options.database = DatabaseSettingsFrom(line);
  options.jobs = line.IntegerOr("--jobs", varnex::kDefaultJobs, 1, kMaxJobs);
  options.kept_done_files = line.IntegerOr("--keep-done", varnex::kDefaultKeptDoneFiles, 0, kMaxKeptDoneFiles);
  if (auto timeout = line.Value("--engine-timeout")) {
    // The timeout ranges from 1 ms up to kWaitBudget * kWaitMilliseconds, so an engine is never
    // given longer than the search's whole wait; without the option, the default in
    // QueueWorkerOptions stands.
    options.engine_timeout = ParseDuration("--engine-timeout", *timeout, std::chrono::milliseconds(1),
                                           std::chrono::milliseconds(varnex::kWaitBudget * varnex::kWaitMilliseconds));
  }
  // Suspension is on unless the flag is given. Each call makes new objects, so two option sets
  // built by separate calls share no health or statistics.
  if (!line.Has("--no-engine-suspension")) options.engine_health = std::make_shared<varnex::EngineHealth>();
  options.engine_stats = std::make_shared<varnex::EngineStats>();
  return options;
}

}  // namespace tools
