// Logging a caught exception where nothing may escape. Thread-safe.
#ifndef VARNEX_WEB_FAILURE_TEXT_H_
#define VARNEX_WEB_FAILURE_TEXT_H_

#include <exception>
#include <string>
#include <string_view>

namespace web {

// Logs "context: " and the failure's text; raises nothing (a line that
// cannot be made is lost), so that it is safe where nothing may escape.
void LogFailure(std::string_view context, const std::exception_ptr& failure) noexcept;

}  // namespace web

#endif  // VARNEX_WEB_FAILURE_TEXT_H_
