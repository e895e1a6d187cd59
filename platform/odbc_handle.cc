/*
 * Wraps ODBC handles in a move-only owner that frees its handle once, reads the diagnostic records
 * a failed call left on a handle into UTF-8, and copies text between char16_t strings and SQLWCHAR
 * buffers unit by unit. A handle that fails to allocate stays null, so callers test it before use.
 * A moved-from owner holds null and frees nothing.
 */
#include "platform/odbc_handle.h"

#include <sqlucode.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/text.h"

namespace platform {

// The conversions below copy one unit to one unit with no re-encoding, which holds only when both
// types are 16 bits.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR holds UTF-16");

OdbcHandle::OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  SQLHANDLE handle = SQL_NULL_HANDLE;
  if (SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle))) handle_ = handle;
}

OdbcHandle::~OdbcHandle() { Free(); }

OdbcHandle::OdbcHandle(OdbcHandle&& other) noexcept
    : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
  if (this != &other) {
    // The handle held so far is freed before the other's is taken, so it does not leak; the
    // self-move check keeps a handle from freeing itself.
    Free();
    type_ = other.type_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void OdbcHandle::Free() {
  if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  handle_ = SQL_NULL_HANDLE;
}

std::vector<OdbcDiagnostic> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<OdbcDiagnostic> records;
  if (handle == SQL_NULL_HANDLE) return records;
  // A driver may keep many records; the first few name the cause.
  for (SQLSMALLINT number = 1; number <= 8; ++number) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLWCHAR message[1024] = {};
    SQLRETURN rc = SQLGetDiagRecW(type, handle, number, state, &native, message,
                                  static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    // `length` is what the whole message needs, so it is capped at the buffer less its terminator:
    // a length of 1500 gives 1023 units.
    std::u16string text = FromSqlWide(message, std::min<size_t>(length, std::size(message) - 1));
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) {
      text.pop_back();
    }
    records.push_back({Utf16ToUtf8(FromSqlWide(state, 5)), native, Utf16ToUtf8(text)});
  }
  return records;
}

std::vector<SQLWCHAR> ToSqlWide(std::u16string_view text) {
  std::vector<SQLWCHAR> wide(text.begin(), text.end());
  wide.push_back(0);
  return wide;
}

std::u16string FromSqlWide(const SQLWCHAR* text, size_t length) {
  std::u16string out(length, u'\0');
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<char16_t>(text[i]);
  return out;
}

}  // namespace platform
