/*
 * Builds Errors from errno values and turns caught exceptions into one line of text. ErrnoError
 * picks an automation number for the errno and adds strerror's message. Both DescribeException
 * overloads end in the same formatting; the exception_ptr one rethrows to reach it.
 */
#include "platform/error.h"

#include <filesystem>

#include <cerrno>
#include <cstring>

namespace platform {

Error::Error(int32_t number, std::string source, std::string description)
    : std::runtime_error(description),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

std::string Error::ToString() const {
  return source_ + " (" + std::to_string(number_) + "): " + description_;
}

Error ErrnoError(int errno_value, std::string source, const std::string& what) {
  int32_t number;
  // Unlisted values fall to the default: EIO, for example, gives kDeviceIOError (57).
  switch (errno_value) {
    case ENOENT: number = kFileNotFound; break;
    case ENOTDIR: number = kPathNotFound; break;
    case EACCES:
    case EPERM:
    case EROFS: number = kPermissionDenied; break;
    case EEXIST: number = kFileAlreadyOpen; break;
    case EINVAL:
    case ENAMETOOLONG: number = kInvalidArgument; break;
    default: number = kDeviceIOError; break;
  }
  char buffer[256];
  // The returned pointer is used rather than `buffer`, because this form of strerror_r may return
  // a static string and leave `buffer` untouched.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return Error(number, std::move(source), what + ": " + text);
}

std::string DescribeException(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->ToString();
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return error.what();
  return std::string("internal error: ") + error.what();
}

std::string DescribeException(const std::exception_ptr& failure) {
  if (!failure) return "no error";
  try {
    // Rethrowing is the only way to catch the captured exception by type.
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return DescribeException(error);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace platform
