#include "web/failure_text.h"

#include "platform/error.h"
#include "web/server_log.h"

namespace web {

std::string DescribeFailure(const std::exception_ptr& failure) {
  if (!failure) return "no error";
  try {
    std::rethrow_exception(failure);
  } catch (const platform::Error& error) {
    return error.ToString();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

void LogFailure(std::string_view context, const std::exception_ptr& failure) noexcept {
  try {
    LogLine(std::string(context) + ": " + DescribeFailure(failure));
  } catch (...) {
  }
}

}  // namespace web
