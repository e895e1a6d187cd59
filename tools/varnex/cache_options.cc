/*
 * Turns the cache sweep options of a command line into varnex::PruneOptions. An age must be at
 * least a minute, and a byte limit is either a plain size or a percentage of the file system that
 * holds the cache folder, which DiskShare measures with statvfs.
 */
#include "tools/varnex/cache_options.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>

#include "platform/error.h"

namespace tools {

uint64_t DiskShare(const std::string& folder, int percent) {
  // The cache folder may not exist yet: its nearest existing parent is on
  // the same file system, or on the one it will be made on.
  std::filesystem::path path = std::filesystem::absolute(folder);
  // Errors are ignored: a path that cannot be checked counts as missing, and the loop climbs until
  // one exists or only the root is left.
  std::error_code ignored;
  while (!std::filesystem::exists(path, ignored) && path.has_relative_path()) path = path.parent_path();
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) {
    throw platform::ErrnoError(errno, "--cache-max-bytes", "cannot read the size of the file system of " + path.string());
  }
  // The total size of the file system, not its free space; for example, 1,000,000 blocks of 4096
  // bytes give 4,096,000,000 bytes, and 25% gives 4,096,000,000 / 100 * 25 = 1,024,000,000.
  // Dividing first keeps the product from overflowing.
  const uint64_t size = static_cast<uint64_t>(figures.f_blocks) * figures.f_frsize;
  return size / 100 * static_cast<uint64_t>(percent);
}

varnex::PruneOptions CacheSweepOptionsFrom(const CommandLine& line) {
  varnex::PruneOptions options;
  if (auto age = line.Value("--cache-max-age")) {
    options.older_than = ParseAge("--cache-max-age", *age);
    if (*options.older_than < std::chrono::minutes(1)) {
      UsageError("--cache-max-age needs at least a minute (60, 1m), not \"" + *age + "\"");
    }
  }
  if (auto bytes = line.Value("--cache-max-bytes")) {
    if (bytes->ends_with('%')) {
      // The '%' is stripped and the rest must be a whole number from 1 to 100; the disk is that of
      // --cache, or of "." when --cache is not given.
      const int percent = ParseInteger("--cache-max-bytes", bytes->substr(0, bytes->size() - 1), 1, 100);
      options.max_bytes = DiskShare(line.ValueOr("--cache", "."), percent);
    } else {
      options.max_bytes = ParseByteCount("--cache-max-bytes", *bytes);
    }
  }
  return options;
}

}  // namespace tools
