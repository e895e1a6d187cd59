#include "search/engine_catalogue.h"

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
  try {
    ReadRules(state, Sort);
  } catch (const platform::Error&) {
    // Never opened: the reason why is the answer.
    if (!state.DatabaseConnection) throw;
    // A connection kept from an earlier search, or taken from the driver
    // manager's pool, may have been dropped by the server: once more, on a
    // connection opened anew.
    state.EngineCount = 0;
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
