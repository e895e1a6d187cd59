// The ODBC backend of the catalogue database (unixODBC): connections from a
// connection string, queries with wide-text parameters, and record sets whose
// text columns are read as UTF-16 through the drivers' wide-character calls.
// OpenOdbcDatabase (database.h) builds the connection string from the
// settings; the pieces below are what it is made of.
//
// Connections are pooled by unixODBC, one pool per driver: a closed
// connection waits in the pool, and an open with the same connection string
// (password included) takes it instead of logging in again. The system asks
// for pooling through the ODBC call for it; unixODBC up to 2.3.11 ignores the
// call and pools only when its odbcinst.ini says so: "Pooling=Yes" in section
// [ODBC], and the driver's "CPTimeout" (seconds an idle connection is kept).
// A pooled connection that the server dropped meanwhile fails its first
// query and is then discarded; the engine catalogue tries such a query once
// more.
//
// A connection and its record sets belong to one thread; a record set keeps
// its connection open until both are gone.
#ifndef VARNEX_PLATFORM_ODBC_DATABASE_H_
#define VARNEX_PLATFORM_ODBC_DATABASE_H_

#include <memory>
#include <string>

#include "platform/database.h"

namespace platform {

// Where Debian's tdsodbc package puts the FreeTDS driver.
inline constexpr char16_t kFreeTdsLibrary[] = u"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";

// The FreeTDS driver as the connection string names it: the name under which
// it is registered with the driver manager (odbcinst.ini), else the library
// kFreeTdsLibrary. Raises an Error (kDatabaseError) when neither exists.
std::u16string FreeTdsDriver();

// Opens a connection with `connection_string`, giving the driver
// `login_timeout_seconds` to log in. A failure raises an Error
// (kDatabaseError) that names `target`, the cause and the driver's messages,
// with `password` cut out of all of them.
std::unique_ptr<DatabaseConnection> ConnectOdbc(const std::u16string& connection_string,
                                                const std::string& target,
                                                const std::u16string& password,
                                                int login_timeout_seconds);

}  // namespace platform

#endif  // VARNEX_PLATFORM_ODBC_DATABASE_H_
