// The engine catalogue: the search rules of table Engine, read for every
// search into the Engine records of the module state (unless the catalogue is
// known unchanged since the thread last read them).
//
// OpenEngineDatabase and LoadEngines work on the calling thread's module state
// (State()), so each thread has its own connection and rules; call them only on
// the thread that runs the search or test.
#ifndef VARNEX_SEARCH_ENGINE_CATALOGUE_H_
#define VARNEX_SEARCH_ENGINE_CATALOGUE_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/database.h"
#include "state/module_state.h"

namespace varnex {

// Most rules a search loads.
inline constexpr int32_t kMaxEngines = 3;

// Replaces DatabaseConnection by a newly opened connection from the four
// settings, or by none when it cannot be opened; raises nothing. The reason a
// connection could not be opened is kept for EngineDatabase().
void OpenEngineDatabase(const std::u16string& ServerName, const std::u16string& DBUsername,
                        const std::u16string& DBPassword, const std::u16string& DBName);

// The open DatabaseConnection. When OpenEngineDatabase left none, raises the
// error that kept it from opening (it names the cause, never the password).
platform::DatabaseConnection& EngineDatabase();

// Closes DatabaseConnection and forgets why an open failed.
void CloseEngineDatabase();

// Reads the fifteen columns of the current row into `record`, NULL as "".
// A missing column raises the database's error.
void ReadEngineRecord(const platform::RecordSet& row, EngineRecord& record);

// Loads the enabled rules (State 1) of `Sort`, at most kMaxEngines in
// ascending ID order, into slots 1.. and counts them in EngineCount (which must
// be 0). The thread keeps the rules it read while the connection's
// DataVersion stays the same (a SQLite catalogue: its files unchanged), and
// loads them from there without a query; a changed catalogue is read again
// at once, and one whose backend cannot tell (ODBC) at every search. The connection is open only during the call, unless
// KeepDatabaseOpen is set: then a connection opened with the same settings
// less than kKeptConnectionLifetime ago serves again (a login saved per
// search). Underneath, OpenDatabase reuses connections too (a pooled ODBC
// connection, the thread's SQLite handle), so a query that fails is tried
// once more on a connection opened anew, in case the server had dropped the
// one used. Database errors, the failure to open included, reach the
// caller; while a failed open is remembered (platform/database.h) that
// remembered failure comes at once, naming its cause. A Sort that holds "/"
// or "\" (which would lead its cache files into another folder) raises an
// invalid-argument Error before the database is touched.
void LoadEngines(const std::u16string& Sort);

// How long a kept connection serves before it is opened anew, so that a
// catalogue file replaced by another one is seen.
inline constexpr std::chrono::seconds kKeptConnectionLifetime{10};

}  // namespace varnex

#endif  // VARNEX_SEARCH_ENGINE_CATALOGUE_H_
