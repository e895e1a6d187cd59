// Connection strings of the ODBC backend: the form for an ODBC data source
// and the form for SQL Server through the FreeTDS driver. Every value from
// the settings is quoted, so that no character of a name or password can end
// it early or add an attribute of its own.
//
// Pure functions of their arguments; safe on any thread.
#ifndef VARNEX_PLATFORM_ODBC_CONNECTION_STRING_H_
#define VARNEX_PLATFORM_ODBC_CONNECTION_STRING_H_

#include <string>
#include <string_view>

#include "platform/database.h"

namespace platform {

// "KEY=value;". The value is quoted by ODBC's rules where it needs to be:
// in braces, with each "}" doubled, when it holds ";", "{" or "}" or begins or
// ends with a blank. A plain value stays bare, because psqlODBC keeps the
// braces of a user or database name as part of the name.
std::u16string OdbcAttribute(std::u16string_view key, std::u16string_view value);

// The data source `data_source` with the user (UID), password (PWD) and
// database (DATABASE) of the settings added where they are not empty.
// Raises an Error (kDatabaseError) for a value that holds a NUL character.
std::u16string DataSourceConnectionString(std::u16string_view data_source,
                                          const DatabaseSettings& settings);

// SQL Server at settings.server ("host", "host,port" or "host\instance")
// through the FreeTDS driver `driver` (a registered name or a library path),
// with the user, password and database of the settings and TDS 7.4, the
// protocol of current servers, which also keeps the login time-out working.
// FreeTDS up to 1.3 ends a braced value at the first "};" and keeps "}}" as
// two braces, so a "}" could never reach the server intact and could end the
// value early: a value holding "}" (or NUL) raises an Error (kDatabaseError)
// that names the setting, never its value.
std::u16string FreeTdsConnectionString(std::u16string_view driver,
                                       const DatabaseSettings& settings);

}  // namespace platform

#endif  // VARNEX_PLATFORM_ODBC_CONNECTION_STRING_H_
