#include "platform/database.h"

#include "platform/error.h"

namespace platform {

std::unique_ptr<DatabaseConnection> OpenOdbcDatabase(const DatabaseSettings&) {
  throw Error(kDatabaseError, "Database", "the odbc backend is not built yet");
}

}  // namespace platform
