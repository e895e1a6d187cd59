#include "tools/varnex/worker_options.h"

#include <memory>

#include "platform/text.h"
#include "search/waiting.h"
#include "tools/varnex/database_options.h"

namespace tools {

varnex::QueueWorkerOptions QueueWorkerOptionsFrom(const CommandLine& line, const std::string& usage) {
  auto server_path = line.Value("--server-path");
  auto cache = line.Value("--cache");
  if (!server_path || !cache) UsageError("usage: " + usage);
  varnex::QueueWorkerOptions options;
  options.database = DatabaseSettingsFrom(line);
  options.server_path = platform::Utf8ToUtf16(*server_path);
  options.cache_path = platform::Utf8ToUtf16(*cache);
  options.jobs = line.IntegerOr("--jobs", varnex::kDefaultJobs, 1, kMaxJobs);
  options.kept_done_files = line.IntegerOr("--keep-done", varnex::kDefaultKeptDoneFiles, 0, kMaxKeptDoneFiles);
  if (auto timeout = line.Value("--engine-timeout")) {
    options.engine_timeout = ParseDuration("--engine-timeout", *timeout, std::chrono::milliseconds(1),
                                           std::chrono::milliseconds(varnex::kWaitBudget * varnex::kWaitMilliseconds));
  }
  if (!line.Has("--no-engine-suspension")) options.engine_health = std::make_shared<varnex::EngineHealth>();
  options.engine_stats = std::make_shared<varnex::EngineStats>();
  return options;
}

}  // namespace tools
