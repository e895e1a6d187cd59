#include "platform/error.h"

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
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return Error(number, std::move(source), what + ": " + text);
}

}  // namespace platform
