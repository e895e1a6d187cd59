#include "platform/queue_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error.h"

namespace platform {
namespace {

constexpr const char* kSource = "QueueFile";
constexpr char kByteOrderMark[] = {'\xFF', '\xFE'};
// A writer that keeps finding the file moved away between its open and its
// lock gives up after this many tries.
constexpr int kMaxOpenAttempts = 100;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void Lock(int fd, int operation, const std::string& path) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) throw ErrnoError(errno, kSource, "cannot lock the queue file " + path);
  }
}

// Opens `path` for reading and locks it; a missing file gives -1.
FileDescriptor OpenLockedIfExists(const std::string& path, int lock_operation) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return fd;
    throw ErrnoError(errno, kSource, "cannot open the queue file " + path);
  }
  Lock(fd.get(), lock_operation, path);
  return fd;
}

struct stat StatOf(int fd, const std::string& path) {
  struct stat info;
  if (::fstat(fd, &info) != 0) throw ErrnoError(errno, kSource, "cannot examine " + path);
  if (!S_ISREG(info.st_mode)) {
    throw Error(kPathFileAccessError, kSource, path + " is not a regular file");
  }
  return info;
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// True while `path` still names the file described by `info`.
bool PathStillNames(const std::string& path, const struct stat& info) {
  struct stat named;
  return ::stat(path.c_str(), &named) == 0 && IdentityOf(named) == IdentityOf(info);
}

// Reads exactly `length` bytes at `offset`, or fewer when the file ends.
std::string ReadAt(int fd, uint64_t offset, uint64_t length, const std::string& path) {
  std::string bytes(length, '\0');
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ErrnoError(errno, kSource, "cannot read the queue file " + path);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void ThrowNotUtf16(const std::string& path) {
  throw Error(kBadFileMode, kSource,
              path + " is not a UTF-16LE queue file (it lacks the byte-order mark FF FE)");
}

std::string LittleEndianBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace

void AppendQueueLine(const std::string& path, std::u16string_view line) {
  std::string bytes = LittleEndianBytes(line);
  bytes += LittleEndianBytes(u"\r\n");
  for (int attempt = 1;; ++attempt) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw ErrnoError(errno, kSource, "cannot open the queue file " + path);
    Lock(fd.get(), LOCK_EX, path);
    struct stat info = StatOf(fd.get(), path);
    if (!PathStillNames(path, info)) {
      // The reader moved this file aside between our open and our lock.
      if (attempt < kMaxOpenAttempts) continue;
      throw Error(kPathFileAccessError, kSource,
                  "the queue file " + path + " keeps being moved away; nothing was queued");
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    std::string out;
    if (size == 0) {
      out.assign(kByteOrderMark, sizeof kByteOrderMark);
    } else if (ReadAt(fd.get(), 0, 2, path) != std::string(kByteOrderMark, 2)) {
      ThrowNotUtf16(path);
    }
    out += bytes;
    // One write of the whole line; a partial write is taken back so that no
    // piece of a line stays in the queue.
    ssize_t written;
    do {
      written = ::write(fd.get(), out.data(), out.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(out.size())) {
      int error = written < 0 ? errno : ENOSPC;
      if (written > 0 && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        throw ErrnoError(errno, kSource, "cannot take back a partial line in " + path);
      }
      throw ErrnoError(error, kSource, "cannot append to the queue file " + path);
    }
    return;
  }
}

QueueContents ReadQueueLines(const std::string& path, const FileIdentity& identity,
                             uint64_t from) {
  QueueContents contents;
  FileDescriptor fd = OpenLockedIfExists(path, LOCK_SH);
  if (fd.get() < 0) return contents;
  struct stat info = StatOf(fd.get(), path);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  contents.exists = true;
  contents.identity = IdentityOf(info);
  // An offset of another file, or one the file no longer reaches, does not
  // apply: read this file from its start.
  if (from != 0 && (contents.identity != identity || from > size || from % 2 != 0)) {
    contents.offset_reset = true;
    from = 0;
  }
  if (from == 0) {
    if (size < 2) return contents;
    if (ReadAt(fd.get(), 0, 2, path) != std::string(kByteOrderMark, 2)) ThrowNotUtf16(path);
    from = 2;
  }
  contents.end = from;
  const std::string bytes = ReadAt(fd.get(), from, size - from, path);
  std::u16string line;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == u'\n' && !line.empty() && line.back() == u'\r') {
      line.pop_back();
      const uint64_t end = from + i + 2;
      contents.lines.push_back({contents.end, end, std::move(line)});
      contents.end = end;
      line.clear();
    } else {
      line.push_back(unit);
    }
  }
  return contents;
}

bool RotateQueueIfUnchanged(const std::string& path, const FileIdentity& identity,
                            uint64_t size, const std::string& rotated_path) {
  FileDescriptor fd = OpenLockedIfExists(path, LOCK_EX);
  if (fd.get() < 0) return false;
  struct stat info = StatOf(fd.get(), path);
  if (IdentityOf(info) != identity || static_cast<uint64_t>(info.st_size) != size ||
      !PathStillNames(path, info)) {
    return false;
  }
  if (::rename(path.c_str(), rotated_path.c_str()) != 0) {
    throw ErrnoError(errno, kSource, "cannot move the queue file " + path + " to " + rotated_path);
  }
  return true;
}

}  // namespace platform
