#include "platform/queue_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/line_format.h"
#include "platform/utf16le.h"

namespace platform {
namespace {

constexpr const char* kSource = "QueueFile";
// A writer that keeps finding the file moved away between its open and its
// lock gives up after this many tries.
constexpr int kMaxOpenAttempts = 100;

void Lock(int fd, int operation, const std::string& path) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) throw ErrnoError(errno, kSource, "cannot lock the queue file " + path);
  }
}

// Opens `path` for reading, without following a symbolic link, and locks
// it; a missing file gives -1, and so does a link, with `*link` set then.
FileDescriptor OpenLockedIfExists(const std::string& path, int lock_operation, bool* link) {
  *link = false;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return fd;
    if (errno == ELOOP) {
      *link = true;
      return fd;
    }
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

// True while `path` still names the file described by `info` (a link put in
// its place names another).
bool PathStillNames(const std::string& path, const struct stat& info) {
  struct stat named;
  return ::lstat(path.c_str(), &named) == 0 && IdentityOf(named) == IdentityOf(info);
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

[[noreturn]] void ThrowDamaged(const std::string& path, QueueDamage damage) {
  throw Error(kBadFileMode, kSource,
              "the queue file " + path + " is damaged (" + DescribeQueueDamage(damage) +
                  "); nothing was queued");
}

const std::string kLineEndBytes = Utf16LeBytes(kLineEnd);

// The text of the code units in bytes [begin, end).
std::u16string UnitsOf(const std::string& bytes, size_t begin, size_t end) {
  return Utf16LeText(std::string_view(bytes).substr(begin, end - begin));
}

// Writes all of `bytes`; returns 0, or the errno of the write that failed.
int WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace

std::string DescribeQueueDamage(QueueDamage damage) {
  switch (damage) {
    case QueueDamage::kNone: return "no damage";
    case QueueDamage::kNoByteOrderMark: return "it lacks the byte-order mark FF FE";
    case QueueDamage::kOddLength: return "its length is odd: a stray byte shifts every later character";
    case QueueDamage::kLineTooLong:
      return "a line runs on for more than " + std::to_string(kMaxQueueLineBytes) + " bytes";
    case QueueDamage::kSymbolicLink:
      return "it is a symbolic link, which the queue never follows";
  }
  return "unknown damage";
}

void AppendQueueLine(const std::string& path, std::u16string_view line) {
  const std::string bytes = Utf16LeBytes(line) + kLineEndBytes;
  for (int attempt = 1;; ++attempt) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0 && errno == ELOOP) ThrowDamaged(path, QueueDamage::kSymbolicLink);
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
      out = kUtf16LeByteOrderMark;
    } else if (size % 2 != 0) {
      ThrowDamaged(path, QueueDamage::kOddLength);
    } else if (!StartsWithUtf16LeByteOrderMark(ReadAt(fd.get(), 0, 2, path))) {
      ThrowDamaged(path, QueueDamage::kNoByteOrderMark);
    } else if (size >= 2 + kLineEndBytes.size() &&
               ReadAt(fd.get(), size - kLineEndBytes.size(), kLineEndBytes.size(), path) !=
                   kLineEndBytes) {
      out = kLineEndBytes;  // a line left without its end by another writer
    }
    out += bytes;
    // The whole line or nothing: a write that fails part-way is taken back,
    // and a file this writer created is removed again.
    if (int error = WriteWhole(fd.get(), out)) {
      if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        throw ErrnoError(errno, kSource, "cannot take back a partial line in " + path);
      }
      if (size == 0 && PathStillNames(path, info)) ::unlink(path.c_str());
      throw ErrnoError(error, kSource, "cannot append to the queue file " + path);
    }
    return;
  }
}

QueueContents ReadQueueLines(const std::string& path, const FileIdentity& identity,
                             uint64_t from, bool final) {
  QueueContents contents;
  bool link = false;
  FileDescriptor fd = OpenLockedIfExists(path, LOCK_SH, &link);
  if (link) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return contents;  // gone again
    contents.exists = true;
    contents.identity = IdentityOf(info);
    contents.damage = QueueDamage::kSymbolicLink;
    return contents;
  }
  if (fd.get() < 0) return contents;
  struct stat info = StatOf(fd.get(), path);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  contents.exists = true;
  contents.identity = IdentityOf(info);
  contents.size = size;
  // An offset of another file, or one the file no longer reaches, does not
  // apply: read this file from its start.
  if (from != 0 && (contents.identity != identity || from > size || from % 2 != 0)) {
    contents.offset_reset = true;
    from = 0;
  }
  contents.end = from;
  // Writers append whole code units under the lock held here: an odd length
  // is a stray byte. The whole lines before it read as they are (behind it
  // every code unit is shifted, so no line end is found there); the damage
  // is where they end.
  const bool odd = size % 2 != 0;
  if (from == 0) {
    if (size < 2) {
      if (odd) contents.damage = QueueDamage::kOddLength;
      return contents;
    }
    if (!StartsWithUtf16LeByteOrderMark(ReadAt(fd.get(), 0, 2, path))) {
      contents.damage = QueueDamage::kNoByteOrderMark;
      return contents;
    }
    from = 2;
    contents.end = from;
  }
  const uint64_t length = std::min<uint64_t>(size - from, kQueueReadChunkBytes);
  const std::string bytes = ReadAt(fd.get(), from, length, path);
  size_t line_start = 0;
  for (size_t i = 0; i + 3 < bytes.size(); i += 2) {
    if (Utf16LeUnitAt(bytes, i) != u'\r' || Utf16LeUnitAt(bytes, i + 2) != u'\n') continue;
    if (i + 4 - line_start > kMaxQueueLineBytes) {
      contents.damage = QueueDamage::kLineTooLong;
      return contents;
    }
    contents.lines.push_back({from + line_start, from + i + 4, UnitsOf(bytes, line_start, i)});
    line_start = i + 4;
    contents.end = from + line_start;
    i += 2;
  }
  const size_t rest = bytes.size() - line_start;
  const bool to_the_end = from + bytes.size() >= size;
  if (odd && to_the_end) {
    contents.damage = QueueDamage::kOddLength;
  } else if (rest > kMaxQueueLineBytes) {
    contents.damage = QueueDamage::kLineTooLong;
  } else if (!to_the_end) {
    contents.more = true;
  } else if (final && rest > 0) {
    // Nothing will complete the last line any more: it stands as it is.
    std::u16string text = UnitsOf(bytes, line_start, bytes.size());
    if (!text.empty() && text.back() == u'\r') text.pop_back();
    contents.lines.push_back({from + line_start, size, std::move(text)});
    contents.end = size;
  }
  return contents;
}

bool MoveQueueAside(const std::string& path, const FileIdentity& identity,
                    const std::string& moved_path) {
  bool link = false;
  FileDescriptor fd = OpenLockedIfExists(path, LOCK_EX, &link);
  if (link) {
    // A link put in the queue's place is moved aside itself; where it
    // points is never touched.
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || IdentityOf(info) != identity) {
      return false;
    }
  } else if (fd.get() < 0) {
    return false;
  } else {
    struct stat info = StatOf(fd.get(), path);
    if (IdentityOf(info) != identity || !PathStillNames(path, info)) return false;
  }
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, moved_path.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  throw ErrnoError(errno, kSource, "cannot move the queue file " + path + " to " + moved_path);
}

}  // namespace platform
