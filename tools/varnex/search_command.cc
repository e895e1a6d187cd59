// varnex search: one metasearch from the command line, as the background
// worker runs it: the rules of the Sort from the engine database, all engines
// asked at once, the cache files written under the cache folder.
#include <cstdio>
#include <filesystem>

#include "platform/automation.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "state/module_state.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/database_options.h"

namespace tools {

namespace {

constexpr char kUsage[] =
    "varnex search (--db FILE | --server NAME [--user U] [--database D]) --cache DIR SORT KEYWORD\n"
    "       varnex search SERVER USER PASSWORD DATABASE CACHE SORT KEYWORD";

// The launcher's form: seven values in the order Config and Search take them.
constexpr size_t kLauncherValues = 7;

}  // namespace

int RunSearch(const std::vector<std::string>& args) {
  std::set<std::string> options = DatabaseOptionNames();
  options.insert("--cache");
  CommandLine line(args, options);
  const std::vector<std::string>& values = line.positional();

  platform::DatabaseSettings database;
  std::string cache, sort, keyword;
  if (values.size() == kLauncherValues) {
    for (const std::string& option : options) {
      if (line.Has(option) || line.Value(option)) {
        UsageError("the seven-value form takes no options; usage: " + std::string(kUsage));
      }
    }
    database = {platform::Utf8ToUtf16(values[0]), platform::Utf8ToUtf16(values[1]),
                platform::Utf8ToUtf16(values[2]), platform::Utf8ToUtf16(values[3])};
    if (database.password.empty()) database.password = DatabasePasswordFromEnvironment();
    cache = values[4];
    sort = values[5];
    keyword = values[6];
  } else {
    line.ExpectPositional(2, 2, kUsage);
    database = DatabaseSettingsFrom(line);
    auto folder = line.Value("--cache");
    if (!folder || folder->empty()) UsageError(std::string("varnex search needs --cache DIR; usage: ") + kUsage);
    cache = *folder;
    sort = values[0];
    keyword = values[1];
  }

  auto search = platform::CreateObject("Varnex.Search");
  search->Invoke("Config", {database.server, database.user, database.password, database.database,
                            platform::Utf8ToUtf16(cache)});
  search->Invoke("Search", {platform::Utf8ToUtf16(sort), platform::Utf8ToUtf16(keyword)});

  const varnex::ModuleState& state = varnex::State();
  std::printf("%d engines, %d items, %d related keywords\n", state.EngineCount, state.ResultCount,
              state.WordCount);
  if (state.ResultCount > 0) {
    varnex::CachePaths paths = varnex::CachePathsOf(platform::Utf8ToUtf16(cache), state.CurrentSort,
                                                    state.CurrentFolder, state.CurrentKey);
    for (const std::u16string& file : {paths.result_file, paths.keyword_file}) {
      std::string path = platform::Utf16ToUtf8(file);
      if (std::filesystem::exists(path)) std::printf("%s\n", path.c_str());
    }
  }
  return 0;
}

}  // namespace tools
