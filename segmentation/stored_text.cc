/*
 * Reads a data file's bytes into a reusable buffer and turns them into a shared UTF-16 text kept
 * in the application store under a name. LoadStoredText asks the store first. Only on a miss does
 * it check the file's size and read the bytes, through the FileBuffer or, when that fails, through
 * the file object. It then digests the bytes and takes the text from the core image when the image
 * holds that source with the same digest; otherwise it decodes code page 936 itself. The new text
 * is stored with a null companion.
 */
#include "segmentation/stored_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ansi_file.h"
#include "platform/code_page.h"
#include "platform/file_descriptor.h"

namespace lexsplit {

std::optional<std::string_view> FileBuffer::Read(const std::string& path) {
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  // Anything but a regular file is refused here, since only a regular file's st_size gives the
  // length to reserve.
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // One byte more than the file has, to see that it ended.
  Reserve(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    // The buffer filled up, spare byte included, so the file is longer than fstat said; the
    // capacity doubles and reading goes on.
    if (filled == capacity_) Reserve(2 * capacity_);  // the file grew
    // pread reads at the explicit offset `filled`, so a read retried after EINTR resumes at the
    // same place without relying on the descriptor's position.
    const ssize_t count = ::pread(fd.get(), bytes_.get() + filled, capacity_ - filled,
                                  static_cast<off_t>(filled));
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // A zero-byte read marks the end; the view covers only the filled bytes and points into
    // bytes_, which the next Read may replace.
    if (count == 0) return std::string_view(bytes_.get(), filled);
    filled += static_cast<size_t>(count);
  }
}

void FileBuffer::Reserve(size_t size) {
  if (size <= capacity_) return;
  auto larger = std::make_unique_for_overwrite<char[]>(size);
  // The old bytes are carried over so that growing mid-read keeps what was already read.
  if (capacity_ != 0) std::memcpy(larger.get(), bytes_.get(), capacity_);
  bytes_ = std::move(larger);
  capacity_ = size;
}

std::optional<LoadedText> LoadStoredText(platform::ApplicationStore& store, std::string_view name,
                                         const std::string& path,
                                         const std::function<const CoreImage*()>& image,
                                         size_t source, FileBuffer& buffer) {
  platform::ApplicationStore::Entry entry = store.Find(name);
  // An empty stored text counts as none, so the file is read again.
  if (entry.text && !entry.text->empty()) return LoadedText{entry.text, std::nullopt};
  platform::AnsiFile file(path);
  // The size is checked before any read, so a small file costs no read and leaves the store
  // untouched.
  if (file.Size() <= kSmallFileLimit) return std::nullopt;
  // Read into the buffer; the usual way where that fails (the error then
  // comes from there).
  std::string read;
  std::string_view bytes;
  if (auto in_buffer = buffer.Read(path)) {
    bytes = *in_buffer;
  } else {
    // In this branch `read` owns the bytes that `bytes` views, so it has to live until decoding
    // ends.
    bytes = read = file.ReadBytes();
  }
  LoadedText loaded{nullptr, DigestOf(bytes)};
  const CoreImage* known = image ? image() : nullptr;
  if (auto text = known != nullptr ? known->TextOf(source, *loaded.digest) : std::nullopt) {
    loaded.text = std::make_shared<const std::u16string>(*text);
  } else {
    loaded.text = std::make_shared<const std::u16string>(
        platform::DecodeCodePage(bytes, platform::CodePage::k936));
  }
  store.Store(name, {loaded.text, nullptr});
  return loaded;
}

}  // namespace lexsplit
