// The file-system operations of the system: testing and creating folders and
// writing whole files so that they appear under their final name only with
// their complete content.
//
// Paths are UTF-16 text as the system holds it, handed to the POSIX calls in
// UTF-8; a path that is empty or holds a NUL character raises an
// invalid-argument Error. Every failure raises a platform::Error whose
// description names the path and carries the system's own message (see
// ErrnoError). The functions keep no state and are safe to call from several
// threads; two writers of one file leave one of the two whole files behind.
#ifndef VARNEX_PLATFORM_FILE_SYSTEM_H_
#define VARNEX_PLATFORM_FILE_SYSTEM_H_

#include <string>
#include <string_view>

namespace platform {

// True when `path` names an existing folder (a link to a folder counts).
// Anything else, a missing path or a file, gives false.
bool FolderExists(std::u16string_view path);

// Creates the folder `path`, one level: its parent must exist. A folder that
// exists already, or that another process creates at the same moment, is no
// error; a file of that name is.
void CreateFolder(std::u16string_view path);

// How far WriteFileAtomically waits for the disk.
enum class Durability {
  // The content is flushed to the disk before the rename, and the rename
  // itself before the call returns: once it has returned, a power cut leaves
  // the new file. For files whose loss loses work (the queue worker's
  // progress, generated data).
  kSynced,
  // Nothing waits for the disk. Readers still see the old file or the whole
  // new one; only a power cut (not a crash of the process) may leave the
  // old file, or on some file systems an empty one. For files that the next
  // run rebuilds anyway, such as the search cache.
  kUnsynced,
};

// Creates or replaces the file `path` with exactly `bytes`. The bytes go to a
// new hidden file in the same folder (see IsTemporaryName), then the file is
// renamed over `path`: readers see either the old file (or none) or the
// whole new one. On failure (a full disk, a read-only file system) the Error
// names `path` and the system's reason, nothing is left behind and an
// existing file stays as it was. The new file gets the usual permissions
// (0666 less the process's umask).
void WriteFileAtomically(std::u16string_view path, std::string_view bytes,
                         Durability durability = Durability::kSynced);

// How many bytes longer than its own the name is that a file has while
// WriteFileAtomically writes it: "." before, ".tmp-" and 16 digits after.
inline constexpr size_t kTemporaryNameExtraBytes = 1 + 5 + 16;

// Whether `name` (a file name, without folder) is one of the hidden
// temporary names that WriteFileAtomically gives a file while writing it, and
// if so, sets `*target` to the name it was to be renamed to. A writer that
// is killed midway leaves such a file behind.
bool IsTemporaryName(std::string_view name, std::string_view* target);

// WriteFileAtomically with `text` as UTF-16 little-endian text behind the
// byte-order mark FF FE, each code unit as it stands. No line ends are added.
void WriteUnicodeTextFile(std::u16string_view path, std::u16string_view text,
                          Durability durability = Durability::kSynced);

}  // namespace platform

#endif  // VARNEX_PLATFORM_FILE_SYSTEM_H_
