/*
 * Opens a file read-only and returns its whole content, as raw bytes or decoded from code page 936
 * to UTF-16. The constructor opens the file and rejects directories. Size and ReadBytes both query
 * the one descriptor, and ReadAll decodes what ReadBytes returns.
 */
#include "platform/ansi_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/code_page.h"
#include "platform/error.h"

namespace platform {
namespace {

constexpr char kSource[] = "AnsiFile";

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

AnsiFile::AnsiFile(std::string path) : path_(std::move(path)) {
  do {
    // open is retried while a signal interrupts it; any other failure throws with that errno.
    fd_ = FileDescriptor(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!fd_.valid() && errno == EINTR);
  if (!fd_.valid()) throw ErrnoError(errno, kSource, "cannot open " + Quoted(path_));
  struct stat info;
  // open succeeds on a directory, so fstat catches that case; if fstat itself fails, the check is
  // skipped and the open stands.
  if (::fstat(fd_.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw ErrnoError(EISDIR, kSource, "cannot open " + Quoted(path_));
  }
}

uint64_t AnsiFile::Size() const {
  struct stat info;
  if (::fstat(fd_.get(), &info) != 0) {
    throw ErrnoError(errno, kSource, "cannot stat " + Quoted(path_));
  }
  return static_cast<uint64_t>(info.st_size);
}

std::u16string AnsiFile::ReadAll() const {
  return DecodeCodePage(ReadBytes(), CodePage::k936);
}

std::string AnsiFile::ReadBytes() const {
  std::string bytes;
  bytes.resize(Size());
  size_t filled = 0;
  for (;;) {
    // Reading goes from offset 0 with pread and stops only when pread returns 0. For an empty
    // file, Size gives 0, the buffer grows to 4096, pread returns 0, and the result is resized to
    // 0.
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);  // the file grew
    ssize_t count = ::pread(fd_.get(), bytes.data() + filled, bytes.size() - filled,
                            static_cast<off_t>(filled));
    if (count < 0) {
      if (errno == EINTR) continue;
      throw ErrnoError(errno, kSource, "cannot read " + Quoted(path_));
    }
    if (count == 0) break;
    filled += static_cast<size_t>(count);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace platform
