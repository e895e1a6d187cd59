// varnex search: one metasearch from the command line, as the background
// worker runs it: the rules of the Sort from the engine database, all engines
// asked at once, the cache files written under the cache folder. The cache
// folder and its folders data and keyword are made when missing (the search
// makes only the level below them); a missing parent is an error. It exits 1
// when the Sort has no enabled rule, and 2 when every engine failed, each
// failure named on standard error.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "search/search.h"
#include "state/module_state.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/database_options.h"

namespace tools {
namespace {

// The launcher's form: seven values in the order Config and Search take them.
constexpr size_t kLauncherValues = 7;

std::vector<Option> SearchOptions() {
  static constexpr Option kCache[] = {
      {"--cache", "DIR", "the cache folder, which holds the folders data and keyword"}};
  return JoinOptions({kDatabaseOptions, kCache});
}

// The cache folder `root` with its folders data and keyword.
void PrepareCacheFolders(const std::u16string& root) {
  platform::CreateFolder(root);
  platform::CreateFolder(root + u"/data");
  platform::CreateFolder(root + u"/keyword");
}

int RunSearch(const std::vector<std::string>& args) {
  const CommandLine line = kSearchCommand.Parse(args);
  const std::vector<std::string>& values = line.positional();

  platform::DatabaseSettings database;
  std::string cache, sort, keyword;
  if (values.size() == kLauncherValues) {
    for (const Option& option : SearchOptions()) {
      if (line.Has(std::string(option.name))) {
        UsageError("the seven-value form takes no options; usage: " + kSearchCommand.Usage());
      }
    }
    database = {platform::Utf8ToUtf16(values[0]), platform::Utf8ToUtf16(values[1]),
                platform::Utf8ToUtf16(values[2]), platform::Utf8ToUtf16(values[3])};
    if (database.password.empty()) database.password = DatabasePasswordFromEnvironment();
    cache = values[4];
    sort = values[5];
    keyword = values[6];
  } else {
    line.ExpectPositional(2, 2, kSearchCommand.Usage());
    database = DatabaseSettingsFrom(line);
    auto folder = line.Value("--cache");
    if (!folder || folder->empty()) UsageError("varnex search needs --cache DIR; usage: " + kSearchCommand.Usage());
    cache = *folder;
    sort = values[0];
    keyword = values[1];
  }

  PrepareCacheFolders(platform::Utf8ToUtf16(cache));
  varnex::Search search;
  search.Config(database.server, database.user, database.password, database.database,
                platform::Utf8ToUtf16(cache));
  const varnex::SearchOutcome outcome =
      search.Find(platform::Utf8ToUtf16(sort), platform::Utf8ToUtf16(keyword));

  const varnex::ModuleState& state = varnex::State();
  std::printf("%d engines, %d items, %d related keywords\n", state.EngineCount, state.ResultCount,
              state.WordCount);
  if (state.EngineCount == 0) {
    std::fprintf(stderr, "varnex search: the Sort \"%s\" has no enabled rule\n", sort.c_str());
    return 1;
  }
  if (state.ResultCount > 0) {
    varnex::CachePaths paths = varnex::CachePathsOf(platform::Utf8ToUtf16(cache), state.CurrentSort,
                                                    state.CurrentFolder, state.CurrentKey);
    for (const std::u16string& file : {paths.result_file, paths.keyword_file}) {
      std::string path = platform::Utf16ToUtf8(file);
      if (std::filesystem::exists(path)) std::printf("%s\n", path.c_str());
    }
  }
  bool any_answered = false;
  for (const varnex::EngineOutcome& engine : outcome.engine_outcomes) any_answered |= engine.answered;
  if (any_answered) return 0;
  for (const varnex::EngineOutcome& engine : outcome.engine_outcomes) {
    std::string failure(varnex::EngineFailureName(engine.failure));
    if (engine.failure == varnex::EngineFailure::kHttpStatus) failure += " " + std::to_string(engine.status);
    std::fprintf(stderr, "varnex search: engine %s failed: %s\n", platform::Utf16ToUtf8(engine.name).c_str(),
                 failure.c_str());
  }
  return 2;
}

}  // namespace

const Command kSearchCommand = {
    "search",
    "(--db FILE | --server NAME [--user U] [--database D]) --cache DIR SORT KEYWORD, or "
    "SERVER USER PASSWORD DATABASE CACHE SORT KEYWORD",
    "run one search and write its cache files under the cache folder (an empty PASSWORD, and "
    "--server, take the password from VARNEX_DB_PASSWORD); exit status 1 when the Sort has no rule, "
    "2 when every engine failed",
    SearchOptions, RunSearch};

}  // namespace tools
