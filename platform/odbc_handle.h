// OdbcHandle owns one ODBC handle (environment, connection or statement) and
// frees it when it goes; ReadDiagnostics collects the diagnostic records that
// a failed call left on a handle, in UTF-8.
//
// A handle is used on one thread at a time; free a statement before its
// connection and a connection before its environment (the owners that hold
// them see to that order).
#ifndef VARNEX_PLATFORM_ODBC_HANDLE_H_
#define VARNEX_PLATFORM_ODBC_HANDLE_H_

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class OdbcHandle {
 public:
  OdbcHandle() = default;
  // Allocates a handle of `type` under `parent` (SQL_NULL_HANDLE for an
  // environment). On failure the handle stays null and the diagnostics, if
  // any, are on the parent.
  OdbcHandle(SQLSMALLINT type, SQLHANDLE parent);
  ~OdbcHandle();

  OdbcHandle(OdbcHandle&& other) noexcept;
  OdbcHandle& operator=(OdbcHandle&& other) noexcept;
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

 private:
  void Free();

  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// One diagnostic record: the five-character SQLSTATE, the driver's native
// error number and its message.
struct OdbcDiagnostic {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

std::vector<OdbcDiagnostic> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle);

// UTF-16 text to and from unixODBC's wide characters (16-bit, UTF-16).
// ToSqlWide's vector holds the text and then one terminating zero.
std::vector<SQLWCHAR> ToSqlWide(std::u16string_view text);
std::u16string FromSqlWide(const SQLWCHAR* text, size_t length);

}  // namespace platform

#endif  // VARNEX_PLATFORM_ODBC_HANDLE_H_
