/*
 * Builds and logs the context and the exception text, swallowing anything that building or logging
 * throws.
 */
#include "web/failure_text.h"

#include "platform/error.h"
#include "web/server_log.h"

namespace web {

void LogFailure(std::string_view context, const std::exception_ptr& failure) noexcept {
  try {
    LogLine(std::string(context) + ": " + platform::DescribeException(failure));
  } catch (...) {
  }
}

}  // namespace web
