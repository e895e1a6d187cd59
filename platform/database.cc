#include "platform/database.h"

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

void ForgetFailedOpens() { FailedOdbcOpens().Forget(); }

}  // namespace platform
