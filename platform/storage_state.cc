/*
 * Reports whether a folder's file system is read-only or nearly full, using statvfs.
 */
#include "platform/storage_state.h"

#include <sys/statvfs.h>

namespace platform {

std::optional<std::string> StorageProblem(const std::string& folder) {
  struct statvfs state;
  if (::statvfs(folder.c_str(), &state) != 0) return std::nullopt;
  if (state.f_flag & ST_RDONLY) return "the file system of " + folder + " is read-only";
  // Counts only the blocks that a writer who is not the superuser may use.
  const unsigned long long free_bytes =
      static_cast<unsigned long long>(state.f_bavail) * state.f_frsize;
  if (free_bytes < kFullBelowBytes) return "the file system of " + folder + " is full";
  return std::nullopt;
}

}  // namespace platform
