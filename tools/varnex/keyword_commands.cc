// varnex cache-path and varnex encode: the keyword forms on the command line.
#include <cstdio>

#include "encoding/keyword_encoders.h"
#include "results/cache_paths.h"
#include "platform/text.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"

namespace tools {

int RunCachePath(const std::vector<std::string>& args) {
  CommandLine line(args, {"--cache"});
  line.ExpectPositional(2, 2, "varnex cache-path --cache DIR SORT KEYWORD");
  auto cache = line.Value("--cache");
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
  CommandLine line(args, {});
  line.ExpectPositional(2, 2, "varnex encode CHARSET KEYWORD");
  std::u16string charset = platform::Utf8ToUtf16(line.positional()[0]);
  std::u16string keyword = platform::Utf8ToUtf16(line.positional()[1]);
  std::printf("%s\n", platform::Utf16ToUtf8(varnex::KeywordForm(charset, keyword)).c_str());
  return 0;
}

}  // namespace tools
