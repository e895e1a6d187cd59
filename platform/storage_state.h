// Whether a folder's file system can take new files now: read-only, or full
// as far as a writer that is not the superuser can tell. For naming the cause
// when a file that should have been written is missing. Answers from the
// file system's own figures (statvfs) at the moment of the call; a folder
// that cannot be examined gives no problem. Thread-safe.
#ifndef VARNEX_PLATFORM_STORAGE_STATE_H_
#define VARNEX_PLATFORM_STORAGE_STATE_H_

#include <optional>
#include <string>

namespace platform {

// Below this much free space a file system counts as full.
inline constexpr unsigned long long kFullBelowBytes = 64 * 1024;

// "the file system of FOLDER is read-only" or "... is full", or nothing.
std::optional<std::string> StorageProblem(const std::string& folder);

}  // namespace platform

#endif  // VARNEX_PLATFORM_STORAGE_STATE_H_
