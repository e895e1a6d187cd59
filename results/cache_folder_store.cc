#include "results/cache_folder_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "results/cache_paths.h"

namespace varnex {
namespace {

// The cache root's data or keyword folder must be there already: only the
// keyword's own folder below it is created.
void RequireFolder(std::u16string_view folder) {
  if (!platform::FolderExists(folder)) {
    throw platform::Error(platform::kPathNotFound, "WriteCache",
                          "Path not found: the cache folder " + platform::Utf16ToUtf8(folder) +
                              " does not exist");
  }
}

// The data (keyword) folder of `folder`, which is that folder, "/" and the
// keyword's folder name (possibly empty).
std::u16string_view BaseFolder(std::u16string_view folder, std::u16string_view keyword_folder) {
  return folder.substr(0, folder.size() - keyword_folder.size() - 1);
}

void PrepareFolder(std::u16string_view folder) {
  if (!platform::FolderExists(folder)) platform::CreateFolder(folder);
}

// A file's identity and time: a rename over it changes the inode.
CacheStamp StampOf(const struct stat& info) {
  CacheStamp stamp;
  stamp.written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  stamp.size = static_cast<size_t>(info.st_size);
  stamp.version = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
                  std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  return stamp;
}

class FolderCacheStore : public CacheStore {
 public:
  explicit FolderCacheStore(std::u16string_view root) : root_(root) {}

  void Write(std::u16string_view sort, std::u16string_view folder, std::u16string_view key,
             std::u16string_view result_text, std::u16string_view keyword_text) override {
    const CachePaths paths = CachePathsOf(root_, sort, folder, key);
    // Both base folders are checked before anything is written, so that a
    // cache root without them leaves no result file without its keyword file.
    // The keyword's own two folders are usually there already, and then
    // so are the folders above them.
    const bool result_folder_there = platform::FolderExists(paths.result_folder);
    const bool keyword_folder_there = platform::FolderExists(paths.keyword_folder);
    if (!result_folder_there || !keyword_folder_there) {
      RequireFolder(BaseFolder(paths.result_folder, folder));
      RequireFolder(BaseFolder(paths.keyword_folder, folder));
    }

    // Nothing waits for the disk: the next search of the keyword rebuilds
    // a file that a power cut lost.
    if (!result_folder_there) PrepareFolder(paths.result_folder);
    platform::WriteUnicodeTextFile(paths.result_file, result_text, platform::Durability::kUnsynced);

    if (!keyword_folder_there) PrepareFolder(paths.keyword_folder);
    platform::WriteUnicodeTextFile(paths.keyword_file, keyword_text, platform::Durability::kUnsynced);
  }

  std::optional<CacheEntry> Read(CacheEntryKind kind, std::u16string_view sort,
                                 std::u16string_view keyword) override {
    return ReadCacheEntryFile(Name(kind, sort, keyword));
  }

  std::optional<CacheStamp> Stamp(CacheEntryKind kind, std::u16string_view sort,
                                  std::u16string_view keyword) override {
    struct stat info;
    if (::stat(Name(kind, sort, keyword).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return std::nullopt;
    }
    return StampOf(info);
  }

  bool WritesBothAtOnce() const override { return false; }

  std::string Name(CacheEntryKind kind, std::u16string_view sort,
                   std::u16string_view keyword) const override {
    const CachePaths paths = CachePathsFor(root_, sort, keyword);
    return platform::Utf16ToUtf8(kind == CacheEntryKind::kResult ? paths.result_file
                                                                  : paths.keyword_file);
  }

 private:
  const std::u16string root_;
};

}  // namespace

std::unique_ptr<CacheStore> OpenFolderCacheStore(std::u16string_view root) {
  return std::make_unique<FolderCacheStore>(root);
}

std::optional<CacheEntry> ReadCacheEntryFile(const std::string& path, size_t max_bytes) {
  const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw platform::ErrnoError(errno, "CacheFile", "cannot open " + path);
  }
  const int fd = file.get();
  struct stat info;
  if (::fstat(fd, &info) != 0) throw platform::ErrnoError(errno, "CacheFile", "cannot read " + path);
  if (!S_ISREG(info.st_mode)) {
    throw platform::Error(platform::kPathFileAccessError, "CacheFile", path + " is not a file");
  }
  CacheEntry entry;
  entry.stamp = StampOf(info);
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw platform::ErrnoError(errno, "CacheFile", "cannot read " + path);
    }
    if (got == 0) break;
    if (entry.bytes.size() + static_cast<size_t>(got) > max_bytes) {
      throw platform::Error(platform::kDeviceIOError, "CacheFile",
                            path + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    entry.bytes.append(buffer, static_cast<size_t>(got));
  }
  return entry;
}

}  // namespace varnex
