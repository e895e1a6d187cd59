/*
 * Turns the --db or --server options into platform::DatabaseSettings; a server's password is taken
 * from the environment.
 */
#include "tools/varnex/database_options.h"

#include <cstdlib>

#include "platform/text.h"

namespace tools {

platform::DatabaseSettings DatabaseSettingsFrom(const CommandLine& line) {
  auto file = line.Value("--db");
  auto server = line.Value("--server");
  // Giving both options, or neither, raises the same usage error.
  if (file.has_value() == server.has_value()) {
    UsageError(std::string("give the engine database as ") + kDatabaseOptionsUsage);
  }
  if (file) {
    if (line.Value("--user") || line.Value("--database")) {
      UsageError("--user and --database go with --server, not with --db");
    }
    if (file->empty()) UsageError("--db needs the path of the SQLite file");
    // The engine is "sqlite" with an empty user and password, and the file path goes in the last
    // field, where a server's database name goes.
    return {u"sqlite", u"", u"", platform::Utf8ToUtf16(*file)};
  }
  if (server->empty()) UsageError("--server needs a server name");
  return {platform::Utf8ToUtf16(*server), platform::Utf8ToUtf16(line.ValueOr("--user", "")),
          DatabasePasswordFromEnvironment(), platform::Utf8ToUtf16(line.ValueOr("--database", ""))};
}

std::u16string DatabasePasswordFromEnvironment() {
  const char* password = std::getenv("VARNEX_DB_PASSWORD");
  // An unset variable gives an empty password, which is then passed to the server as it is.
  return password == nullptr ? u"" : platform::Utf8ToUtf16(password);
}

}  // namespace tools
