#include "results/cache_prune.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/redis_client.h"
#include "platform/text.h"

namespace varnex {
namespace {

constexpr char kSource[] = "PruneCache";
using Clock = std::chrono::system_clock;

// The two folders below the cache root, as results/cache_paths.h names them.
enum class Base { kData, kKeyword };
constexpr std::array<Base, 2> kBases = {Base::kData, Base::kKeyword};

const char* NameOf(Base base) { return base == Base::kData ? "data" : "keyword"; }

// A folder opened for reading its entries and for removing files relative
// to it. Closed when the object goes.
class OpenFolder {
 public:
  // Opens `name` in the folder `parent` (AT_FDCWD: the current folder),
  // following a symbolic link only when `follow_link` says so.
  OpenFolder(int parent, const std::string& name, bool follow_link) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    platform::FileDescriptor fd(::openat(parent, name.c_str(), flags));
    if (!fd.valid()) {
      error_ = errno;
      return;
    }
    folder_ = ::fdopendir(fd.get());
    if (folder_ == nullptr) {
      error_ = errno;
      return;
    }
    fd.release();  // the folder stream owns it now
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (folder_ != nullptr) ::closedir(folder_);
  }

  bool is_open() const { return folder_ != nullptr; }
  // The errno of a failed open.
  int error() const { return error_; }
  int fd() const { return ::dirfd(folder_); }

  // The next entry's name other than "." and ".."; false at the end. Raises
  // an Error, naming `path`, when the folder cannot be read.
  bool Next(std::string* name, const std::string& path) {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder_);
      if (entry == nullptr) {
        if (errno != 0) throw platform::ErrnoError(errno, kSource, "cannot read the folder " + path);
        return false;
      }
      const std::string_view found = entry->d_name;
      if (found == "." || found == "..") continue;
      *name = found;
      return true;
    }
  }

 private:
  DIR* folder_ = nullptr;
  int error_ = 0;
};

bool IsHexKey(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  });
}

// SORT_KEY.cah in data, KEY.cah in keyword.
bool IsCacheName(Base base, std::string_view name) {
  constexpr std::string_view kExtension = ".cah";
  if (!name.ends_with(kExtension)) return false;
  name.remove_suffix(kExtension.size());
  if (base == Base::kData) {
    const size_t underscore = name.rfind('_');
    if (underscore == std::string_view::npos) return false;
    name.remove_prefix(underscore + 1);
  }
  return IsHexKey(name);
}

// A keyword's folder name is one character (see KeywordFolder), in UTF-8.
bool IsKeywordFolderName(std::string_view name) {
  if (name.empty()) return false;
  const auto lead = static_cast<unsigned char>(name[0]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  return length == name.size();
}

Clock::time_point ModifiedOf(const struct stat& info) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// A cache file that the age rule kept, for the size rule.
struct KeptFile {
  Base base;
  std::string folder;  // below the base folder; "" for the base folder itself
  std::string name;
  uint64_t size;
  Clock::time_point modified;
};

class Pruner {
 public:
  Pruner(const std::string& root, const PruneOptions& options, Clock::time_point now)
      : root_(root), options_(options), now_(now) {}

  // Prunes the files of `folder` (`path`, a base folder or one below it) by
  // age and, in a base folder, the keyword folders in it.
  void PruneFolder(OpenFolder& folder, Base base, const std::string& folder_name,
                   const std::string& path) {
    std::string name;
    while (folder.Next(&name, path)) {
      struct stat info;
      if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
      if (S_ISDIR(info.st_mode)) {
        if (!folder_name.empty() || !IsKeywordFolderName(name)) continue;
        OpenFolder below(folder.fd(), name, /*follow_link=*/false);
        if (below.is_open()) PruneFolder(below, base, name, path + "/" + name);
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;  // links among them
      const auto size = static_cast<uint64_t>(info.st_size);
      const Clock::time_point modified = ModifiedOf(info);
      std::string_view target;
      if (IsCacheName(base, name)) {
        if (options_.older_than && modified < now_ - *options_.older_than) {
          if (Remove(folder.fd(), name, path)) {
            ++report_.files;
            report_.bytes += size;
          }
        } else {
          kept_.push_back({base, folder_name, name, size, modified});
        }
      } else if (platform::IsTemporaryName(name, &target) && IsCacheName(base, target) &&
                 modified < now_ - options_.temporary_age) {
        if (Remove(folder.fd(), name, path)) {
          ++report_.temporary_files;
          report_.temporary_bytes += size;
        }
      }
    }
  }

  // Removes the oldest kept files until the rest fit in max_bytes.
  void PruneToSize(std::array<std::unique_ptr<OpenFolder>, 2>& bases) {
    uint64_t total = 0;
    for (const KeptFile& file : kept_) total += file.size;
    if (options_.max_bytes && total > *options_.max_bytes) {
      std::sort(kept_.begin(), kept_.end(), [](const KeptFile& a, const KeptFile& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
      });
      size_t next = 0;
      for (; next < kept_.size() && total > *options_.max_bytes; ++next) {
        const KeptFile& file = kept_[next];
        OpenFolder& base = *bases[static_cast<size_t>(file.base)];
        std::string path = root_ + "/" + NameOf(file.base);
        total -= file.size;
        bool removed = false;
        if (file.folder.empty()) {
          removed = Remove(base.fd(), file.name, path);
        } else {
          OpenFolder below(base.fd(), file.folder, /*follow_link=*/false);
          removed = below.is_open() && Remove(below.fd(), file.name, path + "/" + file.folder);
        }
        if (removed) {
          ++report_.files;
          report_.bytes += file.size;
        }
      }
      kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(next));
    }
    report_.kept_files = kept_.size();
    report_.kept_bytes = 0;
    for (const KeptFile& file : kept_) report_.kept_bytes += file.size;
  }

  const PruneReport& report() const { return report_; }

 private:
  // Removes `name` from the folder `fd` (`path`); false when it was gone.
  static bool Remove(int fd, const std::string& name, const std::string& path) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    throw platform::ErrnoError(errno, kSource, "cannot remove " + path + "/" + name);
  }

  const std::string root_;
  const PruneOptions& options_;
  const Clock::time_point now_;
  PruneReport report_;
  std::vector<KeptFile> kept_;
};

std::string Count(uint64_t number, const char* one, const char* many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

}  // namespace

PruneReport PruneCache(std::u16string_view cache_root, const PruneOptions& options,
                       Clock::time_point now) {
  if (platform::IsRedisUrl(cache_root)) return {};  // its entries expire by themselves
  const std::string root = platform::Utf16ToUtf8(cache_root);
  if (root.empty() || root.find('\0') != std::string::npos) {
    throw platform::Error(platform::kInvalidArgument, kSource, "the cache folder path is empty or holds NUL");
  }
  OpenFolder top(AT_FDCWD, root, /*follow_link=*/true);
  if (!top.is_open()) throw platform::ErrnoError(top.error(), kSource, "cannot open the cache folder " + root);

  Pruner pruner(root, options, now);
  std::array<std::unique_ptr<OpenFolder>, 2> bases;
  for (Base base : kBases) {
    auto folder = std::make_unique<OpenFolder>(top.fd(), NameOf(base), /*follow_link=*/false);
    if (!folder->is_open()) {
      const int error = folder->error();
      // Missing, a file, or a symbolic link: no cache files of ours there.
      if (error == ENOENT || error == ENOTDIR || error == ELOOP) continue;
      throw platform::ErrnoError(error, kSource, "cannot open " + root + "/" + NameOf(base));
    }
    pruner.PruneFolder(*folder, base, "", root + "/" + NameOf(base));
    bases[static_cast<size_t>(base)] = std::move(folder);
  }
  if (!bases[0] && !bases[1]) {
    throw platform::Error(platform::kPathNotFound, kSource,
                          "the cache folder " + root + " holds no folder data or keyword");
  }
  pruner.PruneToSize(bases);
  return pruner.report();
}

std::string DescribePrune(const PruneReport& report) {
  return "removed " + Count(report.files, "cache file", "cache files") + " (" +
         std::to_string(report.bytes) + " bytes) and " +
         Count(report.temporary_files, "temporary file", "temporary files") + " (" +
         std::to_string(report.temporary_bytes) + " bytes); " +
         Count(report.kept_files, "cache file", "cache files") + " (" +
         std::to_string(report.kept_bytes) + " bytes) kept";
}

}  // namespace varnex
