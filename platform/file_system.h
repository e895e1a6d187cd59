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

// Creates or replaces the file `path` with exactly `bytes`. The bytes go to a
// new hidden file in the same folder, are flushed to the disk and then the
// file is renamed over `path`: readers see either the old file (or none) or
// the whole new one. On failure nothing is left behind and an existing file
// stays as it was. The new file gets the usual permissions (0666 less the
// process's umask).
void WriteFileAtomically(std::u16string_view path, std::string_view bytes);

// WriteFileAtomically with `text` as UTF-16 little-endian text behind the
// byte-order mark FF FE, each code unit as it stands. No line ends are added.
void WriteUnicodeTextFile(std::u16string_view path, std::u16string_view text);

}  // namespace platform

#endif  // VARNEX_PLATFORM_FILE_SYSTEM_H_
