// The cache sweep options of `serve` and `worker` (--cache-max-age AGE,
// --cache-max-bytes N). A malformed value raises the usage Error. A share of
// the disk (--cache-max-bytes 25%) is turned into bytes once, from the size
// of the file system that holds the cache folder (or its nearest existing
// parent) when the options are read; a folder that cannot be examined
// raises an Error. Thread-safe.
#ifndef VARNEX_TOOLS_VARNEX_CACHE_OPTIONS_H_
#define VARNEX_TOOLS_VARNEX_CACHE_OPTIONS_H_

#include "results/cache_prune.h"
#include "tools/command_line.h"

namespace tools {

inline constexpr char kCacheSweepUsage[] = "[--cache-max-age AGE] [--cache-max-bytes N]";

inline constexpr Option kCacheSweepOptions[] = {
    {"--cache-max-age", "AGE", "remove cache files older than AGE (at least 1m: 30m, 12h, 7d), at start and then now and again"},
    {"--cache-max-bytes", "N",
     "then remove the oldest until the rest hold at most N bytes (512K, 100M, 2G), or that share of the cache's "
     "disk (25%)"},
};

// What the sweep options of `line` ask for; none of them gives a sweep of
// leftover temporary files only. --cache-max-age must be at least a minute,
// so that a file is not swept away before its page reads it.
varnex::PruneOptions CacheSweepOptionsFrom(const CommandLine& line);

// `percent` (1 to 100) of the size of the file system that holds `folder`.
uint64_t DiskShare(const std::string& folder, int percent);

}  // namespace tools

#endif  // VARNEX_TOOLS_VARNEX_CACHE_OPTIONS_H_
