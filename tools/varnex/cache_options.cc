#include "tools/varnex/cache_options.h"

namespace tools {

varnex::PruneOptions CacheSweepOptionsFrom(const CommandLine& line) {
  varnex::PruneOptions options;
  if (auto age = line.Value("--cache-max-age")) {
    options.older_than = ParseAge("--cache-max-age", *age);
    if (*options.older_than < std::chrono::minutes(1)) {
      UsageError("--cache-max-age needs at least a minute (60, 1m), not \"" + *age + "\"");
    }
  }
  if (auto bytes = line.Value("--cache-max-bytes")) options.max_bytes = ParseByteCount("--cache-max-bytes", *bytes);
  return options;
}

}  // namespace tools
