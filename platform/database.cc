#include "platform/database.h"

#include "platform/error.h"
#include "platform/open_failure_memory.h"

namespace platform {

namespace {

// One for the process, never destroyed, so that threads still opening at
// exit find it whole.
OpenFailureMemory& FailedOdbcOpens() {
  static auto* memory = new OpenFailureMemory(kFailedOpenRemembered);
  return *memory;
}

}  // namespace

std::unique_ptr<DatabaseConnection> OpenDatabase(const DatabaseSettings& settings) {
  // A SQLite file is opened or refused at once: nothing to save there.
  if (settings.server == u"sqlite") return OpenSqliteDatabase(settings);
  return FailedOdbcOpens().Open(settings, &OpenOdbcDatabase);
}

std::unique_ptr<DatabaseConnection> OpenDatabaseForChanges(const DatabaseSettings& settings) {
  if (settings.server == u"sqlite") return OpenWritableSqliteDatabase(settings);
  return OpenOdbcDatabase(settings);
}

void DatabaseConnection::BeginTransaction() {
  throw Error(kDatabaseError, "Database", "this connection cannot run a transaction");
}

void DatabaseConnection::Commit() {
  throw Error(kDatabaseError, "Database", "this connection cannot run a transaction");
}

void ForgetFailedOpens() { FailedOdbcOpens().Forget(); }

}  // namespace platform
