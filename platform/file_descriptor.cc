#include "platform/file_descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { Close(); }

int FileDescriptor::release() noexcept { return std::exchange(fd_, -1); }

int FileDescriptor::Close() noexcept {
  const int fd = release();
  // The descriptor is gone even when close reports EINTR: closing it again
  // could close one that another thread has just been given.
  if (fd < 0 || ::close(fd) == 0) return 0;
  return errno;
}

}  // namespace platform
