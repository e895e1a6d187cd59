// varnex cache prune: removes old cache files, and the oldest beyond a size
// limit, from a cache folder, and prints what it removed on one line.
#include <cstdio>

#include "platform/text.h"
#include "results/cache_prune.h"
#include "tools/command_line.h"
#include "tools/varnex/cache_options.h"
#include "tools/varnex/commands.h"

namespace tools {
namespace {

constexpr char kUsage[] = "varnex cache prune --cache DIR --older-than AGE [--max-bytes N]";

}  // namespace

int RunCache(const std::vector<std::string>& args) {
  CommandLine line(args, {"--cache", "--older-than", "--max-bytes"});
  line.ExpectPositional(1, 1, kUsage);
  if (line.positional()[0] != "prune") UsageError("unknown cache command \"" + line.positional()[0] + "\"; " + kUsage);
  auto cache = line.Value("--cache");
  auto older_than = line.Value("--older-than");
  if (!cache || !older_than) UsageError(std::string("usage: ") + kUsage);

  varnex::PruneOptions options;
  options.older_than = ParseAge("--older-than", *older_than);
  if (auto bytes = line.Value("--max-bytes")) options.max_bytes = ParseByteCount("--max-bytes", *bytes);
  const varnex::PruneReport report = varnex::PruneCache(platform::Utf8ToUtf16(*cache), options);
  std::printf("%s\n", varnex::DescribePrune(report).c_str());
  return 0;
}

}  // namespace tools
