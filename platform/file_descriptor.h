// FileDescriptor: owns one POSIX file descriptor (a file, folder, socket,
// eventfd or inotify instance) and closes it when it goes.
//
// Move-only; a moved-from or default owner holds -1 and closes nothing.
// Closing in the destructor ignores the result, as nothing could be done
// about it there; a writer that must know whether its data reached the file
// calls Close() and checks. Nothing here raises. One owner belongs to one
// thread at a time; the descriptor itself may be shared as the system allows.
#ifndef VARNEX_PLATFORM_FILE_DESCRIPTOR_H_
#define VARNEX_PLATFORM_FILE_DESCRIPTOR_H_

namespace platform {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes `fd` over; a negative value (a failed open) owns nothing.
  explicit FileDescriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  // The descriptor, or -1 when nothing is owned.
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it (to fdopendir, say).
  int release() noexcept;

  // Closes the descriptor now. Returns 0, or the errno of a close that
  // reported an error (a delayed write error on some file systems); either
  // way nothing is owned afterwards. Owning nothing is no error.
  int Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace platform

#endif  // VARNEX_PLATFORM_FILE_DESCRIPTOR_H_
