#include "platform/database.h"

namespace platform {

std::unique_ptr<DatabaseConnection> OpenDatabase(const DatabaseSettings& settings) {
  if (settings.server == u"sqlite") return OpenSqliteDatabase(settings);
  return OpenOdbcDatabase(settings);
}

}  // namespace platform
