#include "search/engine_catalogue.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

namespace varnex {

namespace {

// Standard SQL, so it runs unchanged on every backend; the Sort is a
// parameter, never part of the text. At most kMaxEngines rows are read.
constexpr char kEngineQuery[] = "SELECT * FROM Engine WHERE Sort = ? AND State = 1 ORDER BY ID";

}  // namespace

void OpenEngineDatabase(const std::u16string& ServerName, const std::u16string& DBUsername,
                        const std::u16string& DBPassword, const std::u16string& DBName) {
  ModuleState& state = State();
  CloseEngineDatabase();
  state.DatabaseOpenedWith = {ServerName, DBUsername, DBPassword, DBName};
  state.DatabaseOpenedAt = std::chrono::steady_clock::now();
  try {
    state.DatabaseConnection = platform::OpenDatabase(state.DatabaseOpenedWith);
  } catch (const platform::Error& error) {
    state.DatabaseOpenError = error;
  }
}

platform::DatabaseConnection& EngineDatabase() {
  ModuleState& state = State();
  if (state.DatabaseConnection) return *state.DatabaseConnection;
  if (state.DatabaseOpenError) throw *state.DatabaseOpenError;
  throw platform::Error(platform::kDatabaseError, "Database", "the connection is not open");
}

void CloseEngineDatabase() {
  ModuleState& state = State();
  state.DatabaseConnection.reset();
  state.DatabaseOpenError.reset();
}

void ReadEngineRecord(const platform::RecordSet& row, EngineRecord& record) {
  record.Engine = row.Field("Engine");
  record.URL = row.Field("URL");
  record.Charset = row.Field("Charset");
  record.HeaderName = row.Field("HeaderName");
  record.HeaderValue = row.Field("HeaderValue");
  record.ZeroHTML = row.Field("ZeroHTML");
  record.CycBorder = row.Field("CycBorder");
  record.URLStart = row.Field("URLStart");
  record.URLEnd = row.Field("URLEnd");
  record.TitleStart = row.Field("TitleStart");
  record.TitleEnd = row.Field("TitleEnd");
  record.ContentStart = row.Field("ContentStart");
  record.ContentEnd = row.Field("ContentEnd");
  record.WordStart = row.Field("WordStart");
  record.WordEnd = row.Field("WordEnd");
}

namespace {

bool SameSettings(const platform::DatabaseSettings& a, const platform::DatabaseSettings& b) {
  return a.server == b.server && a.user == b.user && a.password == b.password &&
         a.database == b.database;
}

// A connection kept from an earlier search that may serve this one.
bool KeptConnectionServes(const ModuleState& state) {
  return state.KeepDatabaseOpen && state.DatabaseConnection &&
         SameSettings(state.DatabaseOpenedWith,
                      {state.ServerName, state.DBUsername, state.DBPassword, state.DBName}) &&
         std::chrono::steady_clock::now() - state.DatabaseOpenedAt < kKeptConnectionLifetime;
}

void ReadRules(ModuleState& state, const std::u16string& Sort) {
  std::unique_ptr<platform::RecordSet> rows = EngineDatabase().Query(kEngineQuery, {Sort});
  while (state.EngineCount < kMaxEngines && rows->Next()) {
    state.EngineCount += 1;
    ReadEngineRecord(*rows, state.Engine[state.EngineCount]);
  }
}

// Sorts whose rules a thread keeps at most; beyond, it forgets them all.
constexpr size_t kKeptSorts = 256;

// The rules a thread read, by Sort, while the catalogue's data version (and
// the settings it was read with) stay the same.
struct KeptRules {
  platform::DatabaseSettings settings;
  std::string version;
  std::map<std::u16string, std::vector<EngineRecord>> by_sort;
};

KeptRules& ThreadRules() {
  thread_local KeptRules kept;
  return kept;
}

// Loads the kept rules of `Sort` when the catalogue is unchanged; false
// when they must be read.
bool LoadKeptRules(ModuleState& state, const std::u16string& Sort,
                   const std::optional<std::string>& version) {
  const KeptRules& kept = ThreadRules();
  if (!version || kept.version != *version || !SameSettings(kept.settings, state.DatabaseOpenedWith)) {
    return false;
  }
  auto rules = kept.by_sort.find(Sort);
  if (rules == kept.by_sort.end()) return false;
  for (const EngineRecord& record : rules->second) state.Engine[++state.EngineCount] = record;
  return true;
}

void KeepRules(const ModuleState& state, const std::u16string& Sort,
               const std::optional<std::string>& version) {
  KeptRules& kept = ThreadRules();
  if (!version) {
    kept = KeptRules();
    return;
  }
  if (kept.version != *version || !SameSettings(kept.settings, state.DatabaseOpenedWith) ||
      kept.by_sort.size() >= kKeptSorts) {
    kept = KeptRules{state.DatabaseOpenedWith, *version, {}};
  }
  kept.by_sort[Sort].assign(state.Engine.begin() + 1, state.Engine.begin() + 1 + state.EngineCount);
}

}  // namespace

void LoadEngines(const std::u16string& Sort) {
  if (Sort.find_first_of(u"/\\") != std::u16string::npos) {
    // It names a folder of the cache files: no search of it could be cached.
    throw platform::Error(platform::kInvalidArgument, "LoadEngines",
                          "the Sort \"" + platform::Utf16ToUtf8(Sort) +
                              "\" holds a path separator (\"/\" or \"\\\"); no rule is read for it");
  }
  ModuleState& state = State();
  if (!KeptConnectionServes(state)) {
    OpenEngineDatabase(state.ServerName, state.DBUsername, state.DBPassword, state.DBName);
  }
  // Taken before the read, so that a change during it shows next time.
  const std::optional<std::string> version =
      state.DatabaseConnection ? state.DatabaseConnection->DataVersion() : std::nullopt;
  if (LoadKeptRules(state, Sort, version)) {
    if (!state.KeepDatabaseOpen) CloseEngineDatabase();
    return;
  }
  try {
    ReadRules(state, Sort);
    KeepRules(state, Sort, version);
  } catch (const platform::Error&) {
    // Never opened: the reason why is the answer.
    if (!state.DatabaseConnection) throw;
    // A connection kept from an earlier search, or taken from the driver
    // manager's pool, may have been dropped by the server: once more, on a
    // connection opened anew.
    state.EngineCount = 0;
    ThreadRules() = KeptRules();
    OpenEngineDatabase(state.ServerName, state.DBUsername, state.DBPassword, state.DBName);
    try {
      ReadRules(state, Sort);
    } catch (...) {
      CloseEngineDatabase();  // a failed connection is never kept
      throw;
    }
  }
  if (!state.KeepDatabaseOpen) CloseEngineDatabase();
}

}  // namespace varnex
