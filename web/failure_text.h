// The one-line text of any caught exception, for logs and error messages:
// the project's Error as "source (number): description", another standard
// exception by its what(), anything else as "unknown error". Thread-safe.
#ifndef VARNEX_WEB_FAILURE_TEXT_H_
#define VARNEX_WEB_FAILURE_TEXT_H_

#include <exception>
#include <string>
#include <string_view>

namespace web {

// Raises only std::bad_alloc.
std::string DescribeFailure(const std::exception_ptr& failure);

// Logs "context: " and the failure's text; raises nothing (a line that
// cannot be made is lost), so that it is safe where nothing may escape.
void LogFailure(std::string_view context, const std::exception_ptr& failure) noexcept;

}  // namespace web

#endif  // VARNEX_WEB_FAILURE_TEXT_H_
