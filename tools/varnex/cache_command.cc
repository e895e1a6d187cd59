// varnex cache prune: removes old cache files, and the oldest beyond a size
// limit, from a cache folder, and prints what it removed on one line.
// varnex cache get: prints the cached result lines of a Sort and keyword,
// from a cache folder or a Redis server.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/redis_client.h"
#include "platform/text.h"
#include "platform/utf16le.h"
#include "results/cache_paths.h"
#include "results/cache_prune.h"
#include "results/cache_store.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/redis_options.h"

namespace tools {
namespace {

std::vector<Option> CacheOptions() {
  const Option own[] = {
      {"--cache", "DIR", "the cache folder, which holds the folders data and keyword"},
      {"--older-than", "AGE", "prune: remove the files last written more than AGE ago (90, 30m, 12h, 7d)"},
      {"--max-bytes", "N", "prune: then remove the oldest until the rest hold at most N bytes (512K, 100M, 2G)"}};
  return JoinOptions({own, kRedisOptions});
}

// The cache root of --cache or --redis (one of them, not both).
std::u16string CacheRoot(const CommandLine& line) {
  const std::optional<std::string> folder = line.Value("--cache");
  const std::optional<std::string> redis = RedisUrlFrom(line);
  if (folder && redis) UsageError("give --cache DIR or --redis URL, not both");
  if (!folder && !redis) UsageError("usage: " + kCacheCommand.Usage());
  return platform::Utf8ToUtf16(redis ? *redis : *folder);
}

int RunPrune(const CommandLine& line) {
  const std::u16string root = CacheRoot(line);
  auto older_than = line.Value("--older-than");
  if (!older_than) UsageError("varnex cache prune needs --older-than AGE");
  varnex::PruneOptions options;
  options.older_than = ParseAge("--older-than", *older_than);
  if (auto bytes = line.Value("--max-bytes")) options.max_bytes = ParseByteCount("--max-bytes", *bytes);
  if (platform::IsRedisUrl(root)) {
    std::printf("nothing to prune: cache entries on Redis at %s expire by themselves (--cache-expiry)\n",
                platform::ParseRedisUrl(platform::Utf16ToUtf8(root)).ToString().c_str());
    return 0;
  }
  const varnex::PruneReport report = varnex::PruneCache(root, options);
  std::printf("%s\n", varnex::DescribePrune(report).c_str());
  return 0;
}

// The result lines as stored, one item a line in UTF-8; status 1 and a line
// on stderr when there is no entry.
int RunGet(const CommandLine& line) {
  line.ExpectPositional(3, 3, kCacheCommand.Usage());
  const std::u16string root = CacheRoot(line);
  const std::u16string sort = platform::Utf8ToUtf16(line.positional()[1]);
  const std::u16string keyword = platform::Utf8ToUtf16(line.positional()[2]);
  if (keyword.empty()) UsageError("varnex cache get needs a keyword");
  const auto store = varnex::OpenCacheStore(root);
  const std::string name = store->Name(varnex::CacheEntryKind::kResult, sort, keyword);
  if (!varnex::HasOwnCacheFiles(sort, keyword)) {
    std::fprintf(stderr, "varnex: %s and %s are never cached (the keyword has no cache entry of its own)\n",
                 line.positional()[1].c_str(), line.positional()[2].c_str());
    return 1;
  }
  const std::optional<varnex::CacheEntry> entry =
      store->Read(varnex::CacheEntryKind::kResult, sort, keyword);
  if (!entry) {
    std::fprintf(stderr, "varnex: no cached result for %s %s (%s)\n", line.positional()[1].c_str(),
                 line.positional()[2].c_str(), name.c_str());
    return 1;
  }
  std::string_view bytes = entry->bytes;
  if (platform::StartsWithUtf16LeByteOrderMark(bytes)) bytes.remove_prefix(platform::kUtf16LeByteOrderMark.size());
  std::string text = platform::Utf16ToUtf8(platform::Utf16LeText(bytes));
  // CR LF as stored becomes one line end.
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  return 0;
}

int RunCache(const std::vector<std::string>& args) {
  const CommandLine line = kCacheCommand.Parse(args);
  if (line.positional().empty()) UsageError("usage: " + kCacheCommand.Usage());
  const std::string& action = line.positional()[0];
  if (action == "get") return RunGet(line);
  if (action != "prune") {
    UsageError("unknown cache command \"" + action + "\"; " + kCacheCommand.Usage());
  }
  line.ExpectPositional(1, 1, kCacheCommand.Usage());
  return RunPrune(line);
}

}  // namespace

const Command kCacheCommand = {
    "cache",
    "prune (--cache DIR | --redis URL) --older-than AGE [--max-bytes N], or "
    "get (--cache DIR | --redis URL [--redis-prefix NAME]) SORT KEYWORD",
    "prune: remove the cache files last written more than AGE ago (90, 30m, 12h, 7d), then the "
    "oldest until the rest hold at most N bytes (512K, 100M, 2G), and leftover temporary files; "
    "print what was removed (entries on Redis expire by themselves). get: print the cached result "
    "lines of SORT and KEYWORD as UTF-8, one item a line (exit 1 when there is none)",
    CacheOptions, RunCache};

}  // namespace tools
