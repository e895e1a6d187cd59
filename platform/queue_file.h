// The request queue file: UTF-16LE text with a byte-order mark, one request a
// line, each line ending with CR LF.
//
// Writers (the page front end, in any number of threads and processes) only
// append, each line with one write under an exclusive flock, so lines never
// mix and none is lost. The reader (the queue worker) reads whole lines under
// a shared flock and, once it has worked through everything, moves the file
// aside under the exclusive lock; a writer that opened the file just before
// it was moved notices after taking the lock and appends to the new file
// instead. The functions keep no state and may be called from any thread.
// Paths are UTF-8.
#ifndef VARNEX_PLATFORM_QUEUE_FILE_H_
#define VARNEX_PLATFORM_QUEUE_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Which file a path named when it was read (device and inode); a file moved
// aside and a new one at the same path differ.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Appends `line` followed by CR LF. A missing or empty file gets the
// byte-order mark first. Raises an Error, leaving the file as it was, when
// the file cannot be opened, locked or written, or when it is not a UTF-16LE
// text file.
void AppendQueueLine(const std::string& path, std::u16string_view line);

struct QueueLine {
  uint64_t offset = 0;  // byte offset of its first code unit
  uint64_t end = 0;     // byte offset just behind its CR LF
  std::u16string text;  // without CR LF
};

struct QueueContents {
  bool exists = false;
  FileIdentity identity;
  // `from` did not apply (another file, or one now shorter than `from`), so
  // reading began at the file's start.
  bool offset_reset = false;
  uint64_t end = 0;              // byte offset behind the last whole line read
  std::vector<QueueLine> lines;  // whole lines, in file order
};

// Reads the whole lines of `path` that begin at byte `from` or later, where
// `from` is an offset in the file `identity` (0 for the start). When the
// offset does not apply to the file `path` now names, reading starts at that
// file's beginning and says so. A line still being written is
// left for a later read. A missing file gives exists false and no lines.
QueueContents ReadQueueLines(const std::string& path, const FileIdentity& identity,
                             uint64_t from);

// Moves `path` to `rotated_path` (replacing it) under the writers' lock, but
// only while `path` is still the file `identity` and holds exactly `size`
// bytes, i.e. no line was appended after the reader's last read. Returns
// whether it moved the file.
bool RotateQueueIfUnchanged(const std::string& path, const FileIdentity& identity,
                            uint64_t size, const std::string& rotated_path);

}  // namespace platform

#endif  // VARNEX_PLATFORM_QUEUE_FILE_H_
