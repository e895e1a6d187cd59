// varnex cache prune: removes old cache files, and the oldest beyond a size
// limit, from a cache folder, and prints what it removed on one line.
#include <cstdio>

#include "platform/text.h"
#include "results/cache_prune.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"

namespace tools {
namespace {

std::vector<Option> CacheOptions() {
  return {{"--cache", "DIR", "the cache folder, which holds the folders data and keyword"},
          {"--older-than", "AGE", "remove the files last written more than AGE ago (90, 30m, 12h, 7d)"},
          {"--max-bytes", "N", "then remove the oldest until the rest hold at most N bytes (512K, 100M, 2G)"}};
}

int RunCache(const std::vector<std::string>& args) {
  const CommandLine line = kCacheCommand.Parse(args);
  line.ExpectPositional(1, 1, kCacheCommand.Usage());
  if (line.positional()[0] != "prune") {
    UsageError("unknown cache command \"" + line.positional()[0] + "\"; " + kCacheCommand.Usage());
  }
  auto cache = line.Value("--cache");
  auto older_than = line.Value("--older-than");
  if (!cache || !older_than) UsageError("usage: " + kCacheCommand.Usage());

  varnex::PruneOptions options;
  options.older_than = ParseAge("--older-than", *older_than);
  if (auto bytes = line.Value("--max-bytes")) options.max_bytes = ParseByteCount("--max-bytes", *bytes);
  const varnex::PruneReport report = varnex::PruneCache(platform::Utf8ToUtf16(*cache), options);
  std::printf("%s\n", varnex::DescribePrune(report).c_str());
  return 0;
}

}  // namespace

const Command kCacheCommand = {
    "cache", "prune --cache DIR --older-than AGE [--max-bytes N]",
    "remove the cache files last written more than AGE ago (90, 30m, 12h, 7d), then the oldest "
    "until the rest hold at most N bytes (512K, 100M, 2G), and leftover temporary files; print "
    "what was removed",
    CacheOptions, RunCache};

}  // namespace tools
