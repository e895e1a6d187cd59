// The cache options of the varnex commands: the ages and byte counts that
// `varnex cache prune` takes, and the sweep options of `serve` and `worker`
// (--cache-max-age AGE, --cache-max-bytes N). A malformed value raises the
// usage Error. Pure functions: thread-safe.
#ifndef VARNEX_TOOLS_VARNEX_CACHE_OPTIONS_H_
#define VARNEX_TOOLS_VARNEX_CACHE_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "results/cache_prune.h"
#include "tools/command_line.h"

namespace tools {

inline constexpr char kCacheSweepUsage[] = "[--cache-max-age AGE] [--cache-max-bytes N]";

// "90" or "90s" (seconds), "30m", "12h", "7d".
std::chrono::seconds ParseAge(const std::string& option, const std::string& text);

// "1048576", or with a binary suffix "512K", "100M", "2G", "1T".
uint64_t ParseByteCount(const std::string& option, const std::string& text);

// Adds --cache-max-age and --cache-max-bytes to `value_options`.
void AddCacheSweepOptionNames(std::set<std::string>& value_options);

// What the sweep options of `line` ask for; none of them gives a sweep of
// leftover temporary files only. --cache-max-age must be at least a minute,
// so that a file is not swept away before its page reads it.
varnex::PruneOptions CacheSweepOptionsFrom(const CommandLine& line);

}  // namespace tools

#endif  // VARNEX_TOOLS_VARNEX_CACHE_OPTIONS_H_
