// varnex cache-path and varnex encode: the keyword forms on the command line.
#include <cstdio>

#include "encoding/keyword_encoders.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"

namespace tools {
namespace {

// Only --cache is declared; RunCachePath requires it, and the parser does not.
std::vector<Option> CachePathOptions() { return {{"--cache", "DIR", "the cache folder"}}; }

std::vector<Option> NoOptions() { return {}; }

// ExpectPositional(2, 2) makes positional()[0] the Sort and [1] the keyword before either is read.
// All three values go to UTF-16 for CachePathsFor, and the output is two lines: the result file
// first, then the keyword file.
int RunCachePath(const std::vector<std::string>& args) {
  const CommandLine line = kCachePathCommand.Parse(args);
  line.ExpectPositional(2, 2, kCachePathCommand.Usage());
  auto cache = line.Value("--cache");
  // Only a missing --cache is refused here; an empty value gets through to CachePathsFor.
  if (!cache) UsageError("varnex cache-path needs --cache DIR");
  std::u16string root = platform::Utf8ToUtf16(*cache);
  std::u16string sort = platform::Utf8ToUtf16(line.positional()[0]);
  std::u16string keyword = platform::Utf8ToUtf16(line.positional()[1]);
  varnex::CachePaths paths = varnex::CachePathsFor(root, sort, keyword);
  std::printf("%s\n%s\n", platform::Utf16ToUtf8(paths.result_file).c_str(),
              platform::Utf16ToUtf8(paths.keyword_file).c_str());
  return 0;
}

int RunEncode(const std::vector<std::string>& args) {
  const CommandLine line = kEncodeCommand.Parse(args);
  line.ExpectPositional(2, 2, kEncodeCommand.Usage());
  // The charset comes first and the keyword second, as the usage "CHARSET KEYWORD" gives them.
  std::u16string charset = platform::Utf8ToUtf16(line.positional()[0]);
  std::u16string keyword = platform::Utf8ToUtf16(line.positional()[1]);
  // The encoded form is printed back in UTF-8; by the command's summary, an unknown charset prints
  // an empty line.
  std::printf("%s\n", platform::Utf16ToUtf8(varnex::KeywordForm(charset, keyword)).c_str());
  return 0;
}

}  // namespace

const Command kCachePathCommand = {
    "cache-path", "--cache DIR SORT KEYWORD",
    "print the result and keyword cache file paths of SORT and KEYWORD", CachePathOptions, RunCachePath};

const Command kEncodeCommand = {
    "encode", "CHARSET KEYWORD",
    "print the form of KEYWORD that replaces [keyword] in a URL for CHARSET "
    "(utf-8, gb2312, big5, iso-8859-1; any other gives an empty line)",
    NoOptions, RunEncode};

}  // namespace tools
