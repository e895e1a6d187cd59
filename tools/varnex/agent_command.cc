// varnex agent: queue a request as a page does, and wait for its result
// cache file.
#include <cstdio>
#include <filesystem>

#include "platform/automation.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"

namespace tools {
namespace {

constexpr char kUsage[] = "varnex agent --server-path DIR --cache DIR SORT KEYWORD";
// The exit status when the wait ended without the result cache file.
constexpr int kNoCacheFile = 2;

}  // namespace

int RunAgent(const std::vector<std::string>& args) {
  CommandLine line(args, {"--server-path", "--cache"});
  line.ExpectPositional(2, 2, kUsage);
  auto server_path = line.Value("--server-path");
  auto cache = line.Value("--cache");
  if (!server_path || !cache) UsageError(std::string("usage: ") + kUsage);
  const std::u16string cache_root = platform::Utf8ToUtf16(*cache);
  const std::u16string sort = platform::Utf8ToUtf16(line.positional()[0]);
  const std::u16string keyword = platform::Utf8ToUtf16(line.positional()[1]);

  auto agent = platform::CreateObject("Varnex.Agent");
  agent->Invoke("OnStartPage", {platform::Variant()});
  agent->Invoke("Config", {platform::Utf8ToUtf16(*server_path), cache_root});
  agent->Invoke("Agent", {sort, keyword});
  agent->Invoke("OnEndPage", {});

  const std::string file =
      platform::Utf16ToUtf8(varnex::CachePathsFor(cache_root, sort, keyword).result_file);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(file, ignored)) return kNoCacheFile;
  std::printf("%s\n", file.c_str());
  return 0;
}

}  // namespace tools
