#include "platform/database.h"

#include "platform/error.h"

namespace platform {

std::unique_ptr<DatabaseConnection> OpenSqliteDatabase(const DatabaseSettings&) {
  throw Error(kDatabaseError, "Database", "the sqlite backend is not built yet");
}

}  // namespace platform
