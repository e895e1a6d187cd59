#include "platform/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <utility>

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/text.h"
#include "platform/utf16le.h"

namespace platform {
namespace {

constexpr const char* kSource = "FileSystem";

// Tries at a free temporary name before giving up.
constexpr int kTemporaryNameTries = 100;

// A temporary file is ".NAME" + kTemporaryMark + 16 lower-case hex digits.
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryDigits = 16;
static_assert(kTemporaryNameExtraBytes == 1 + kTemporaryMark.size() + kTemporaryDigits);

std::string NativePath(std::u16string_view path) {
  if (path.empty()) throw Error(kInvalidArgument, kSource, "Invalid procedure call or argument: the path is empty");
  std::string native = Utf16ToUtf8(path);
  if (path.find(u'\0') != std::u16string_view::npos) {
    throw Error(kInvalidArgument, kSource,
                "Invalid procedure call or argument: the path holds a NUL character: " + native);
  }
  return native;
}

// Closes a descriptor and removes the file it was opened for, unless the
// write went through (Release).
class TemporaryFile {
 public:
  TemporaryFile(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    fd_.Close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Closes the descriptor; returns 0 or the errno of a close that failed.
  int Close() { return fd_.Close(); }
  // The file has been renamed: nothing is left to remove.
  void Release() { path_.clear(); }

 private:
  FileDescriptor fd_;
  std::string path_;
};

// Creates a new, empty hidden file ".NAME.tmp-XXXXXXXXXXXXXXXX" next to
// `path`, with mode 0666 less the umask.
TemporaryFile CreateTemporaryBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    throw Error(kInvalidArgument, kSource, "Invalid procedure call or argument: the path names no file: " + path);
  }
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%s%016llx", kTemporaryMark.data(),
                  static_cast<unsigned long long>(random()));
    std::string temporary = folder + "." + name + suffix;
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) return TemporaryFile(std::move(fd), std::move(temporary));
    if (errno != EEXIST) throw ErrnoError(errno, kSource, "cannot create a temporary file for " + path);
  }
  throw Error(kFileAlreadyOpen, kSource, "no free temporary name for " + path);
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw ErrnoError(errno, kSource, "cannot write " + path);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Makes a rename in `path`'s folder durable. Best effort: the file is in
// place already, and some file systems cannot sync a folder.
void SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

bool FolderExists(std::u16string_view path) {
  const std::string native = NativePath(path);
  struct stat info;
  return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void CreateFolder(std::u16string_view path) {
  const std::string native = NativePath(path);
  if (::mkdir(native.c_str(), 0777) == 0) return;
  const int error = errno;
  struct stat info;
  if (error == EEXIST && ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  throw ErrnoError(error, kSource, "cannot create folder " + native);
}

void WriteFileAtomically(std::u16string_view path, std::string_view bytes, Durability durability) {
  const std::string native = NativePath(path);
  TemporaryFile temporary = CreateTemporaryBeside(native);
  WriteAll(temporary.fd(), bytes, native);
  const bool synced = durability == Durability::kSynced;
  if (synced && ::fsync(temporary.fd()) != 0) throw ErrnoError(errno, kSource, "cannot flush " + native);
  if (int error = temporary.Close()) throw ErrnoError(error, kSource, "cannot close " + native);
  if (::rename(temporary.path().c_str(), native.c_str()) != 0) {
    throw ErrnoError(errno, kSource, "cannot replace " + native);
  }
  temporary.Release();
  if (synced) SyncFolderOf(native);
}

bool IsTemporaryName(std::string_view name, std::string_view* target) {
  // ".", the target's name (at least one byte), the mark, the digits.
  if (name.size() < 2 + kTemporaryMark.size() + kTemporaryDigits || name.front() != '.') return false;
  const std::string_view digits = name.substr(name.size() - kTemporaryDigits);
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view rest = name.substr(1, name.size() - 1 - kTemporaryDigits);
  if (!rest.ends_with(kTemporaryMark)) return false;
  *target = rest.substr(0, rest.size() - kTemporaryMark.size());
  return true;
}

void WriteUnicodeTextFile(std::u16string_view path, std::u16string_view text, Durability durability) {
  WriteFileAtomically(path, Utf16LeFileBytes(text), durability);
}

}  // namespace platform
