// The database options of the varnex subcommands that read the engine
// catalogue:
//
//   --db FILE                                  the SQLite database FILE
//   --server NAME [--user U] [--database D]    a database server (NAME as in
//                                              platform/database.h)
//
// The password of a server is read from the environment variable
// VARNEX_DB_PASSWORD, never from an argument, so that it does not show in the
// process list. Pure functions of their arguments and the environment.
#ifndef VARNEX_TOOLS_VARNEX_DATABASE_OPTIONS_H_
#define VARNEX_TOOLS_VARNEX_DATABASE_OPTIONS_H_

#include <string>

#include "platform/database.h"
#include "tools/command_line.h"

namespace tools {

inline constexpr char kDatabaseOptionsUsage[] =
    "(--db FILE | --server NAME [--user U] [--database D])";

inline constexpr Option kDatabaseOptions[] = {
    {"--db", "FILE", "the SQLite catalogue made by varnex init"},
    {"--server", "NAME", "a database server: odbc:DSN, or a SQL Server host (password from VARNEX_DB_PASSWORD)"},
    {"--user", "U", "the user name on the server"},
    {"--database", "D", "the database on the server"},
};

// The settings the options give. Exactly one of --db and --server must be
// given, and --user and --database only with --server; otherwise a usage
// Error.
platform::DatabaseSettings DatabaseSettingsFrom(const CommandLine& line);

// The value of VARNEX_DB_PASSWORD, "" when it is not set.
std::u16string DatabasePasswordFromEnvironment();

}  // namespace tools

#endif  // VARNEX_TOOLS_VARNEX_DATABASE_OPTIONS_H_
