// The text of an ODBC failure: what a failed open or query left in the
// diagnostic records, with the cause of a failed open named in plain words
// and a secret (the password) cut out of every message.
//
// Pure functions of their arguments; safe on any thread.
#ifndef VARNEX_PLATFORM_ODBC_FAILURE_H_
#define VARNEX_PLATFORM_ODBC_FAILURE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc_handle.h"

namespace platform {

// Why a connection could not be opened, read from the SQLSTATEs, native
// error numbers and messages of FreeTDS, psqlODBC and the driver manager:
// "connection refused", "unknown host", "login failed", "database missing",
// "timed out", "driver or data source missing", or "" when none of these.
std::string OpenFailureCause(const std::vector<OdbcDiagnostic>& records);

// The records as one line: "message [SQLSTATE]; ...", every occurrence of
// `secret` (when not empty) replaced by "***".
std::string DiagnosticText(const std::vector<OdbcDiagnostic>& records, std::string_view secret);

// `text` with the value of every PWD= or PASSWORD= attribute replaced by
// "***", and every occurrence of `secret` too when it is at least four
// characters long (a shorter one would match inside ordinary words).
std::string Scrub(std::string text, std::string_view secret);

}  // namespace platform

#endif  // VARNEX_PLATFORM_ODBC_FAILURE_H_
