// The request queue file: UTF-16LE text with a byte-order mark, one request a
// line, each line ending with CR LF.
//
// Writers (the page front end, in any number of threads and processes) only
// append, each line with one write under an exclusive flock, so lines never
// mix and none is lost; a write that fails part-way is taken back, so the file
// never holds half a line. The reader (the queue worker) reads whole lines
// under a shared flock, a bounded chunk at a time, and moves the file aside
// under the exclusive lock when it is done with it; a writer that opened the
// file just before it was moved notices after taking the lock and appends to
// the new file instead. A file that cannot be read as a queue (no byte-order
// mark, an odd length, an endless line) is reported as damaged, never
// guessed at; the whole lines before the damage are read. Symbolic links
// are never followed: a link in the queue file's place is damage too, which
// no writer appends to and the reader only moves aside. The functions keep no state and may be called from any thread.
// Paths are UTF-8.
#ifndef VARNEX_PLATFORM_QUEUE_FILE_H_
#define VARNEX_PLATFORM_QUEUE_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A line longer than this (in bytes, CR LF included) is damage, not a request.
inline constexpr uint64_t kMaxQueueLineBytes = 64 * 1024;
// One read takes at most this many bytes of the file.
inline constexpr uint64_t kQueueReadChunkBytes = 1024 * 1024;

// Which file a path named when it was read (device and inode); a file moved
// aside and a new one at the same path differ.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Appends `line` followed by CR LF. A missing or empty file gets the
// byte-order mark first; a file whose last line lacks its CR LF gets one
// before `line`, so that the two stay apart. Raises an Error, leaving the
// file as it was, when the file cannot be opened, locked or written (a
// partial write is taken back), or when it is damaged (see QueueDamage; a
// symbolic link at `path` is damage, and nothing is written through it).
void AppendQueueLine(const std::string& path, std::u16string_view line);

struct QueueLine {
  uint64_t offset = 0;  // byte offset of its first code unit
  uint64_t end = 0;     // byte offset just behind its CR LF
  std::u16string text;  // without CR LF
};

// Why a file cannot be read on as a queue.
enum class QueueDamage {
  kNone,
  kNoByteOrderMark,  // not UTF-16LE text (a page that writes ANSI, say)
  kOddLength,        // a stray byte: every later code unit is shifted
  kLineTooLong,      // no line end within kMaxQueueLineBytes
  kSymbolicLink,     // a symbolic link stands in the file's place
};
// The damage in words, for reports: "it lacks the byte-order mark FF FE".
std::string DescribeQueueDamage(QueueDamage damage);

struct QueueContents {
  bool exists = false;
  FileIdentity identity;
  // `from` did not apply (another file, or one now shorter than `from`), so
  // reading began at the file's start.
  bool offset_reset = false;
  uint64_t size = 0;             // the file's size when read
  uint64_t end = 0;              // byte offset behind the last whole line read
  std::vector<QueueLine> lines;  // whole lines, in file order
  // The chunk was full: whole lines may follow `end`.
  bool more = false;
  // The file cannot be read on from `end`; `lines` are the good ones before.
  // An odd length is reported once the read reaches the file's end, at the
  // end of the last whole line. A link gives no lines and `identity` is the
  // link's own.
  QueueDamage damage = QueueDamage::kNone;
};

// Reads the whole lines of `path` that begin at byte `from` or later, at most
// kQueueReadChunkBytes of them, where `from` is an offset in the file
// `identity` (0 for the start). When the offset does not apply to the file
// `path` now names, reading starts at that file's beginning and says so. A
// last line without its CR LF is left for a later read, unless `final` says
// that nothing more will be appended (the file was moved aside): it is then a
// line of its own. A missing file gives exists false and no lines. Raises an
// Error when the file cannot be opened, locked or read.
QueueContents ReadQueueLines(const std::string& path, const FileIdentity& identity,
                             uint64_t from, bool final = false);

// Moves `path` to `moved_path` under the writers' lock, while `path` still
// names the file `identity`, whatever was appended to it; an existing
// `moved_path` is never replaced. Returns false, moving nothing, when `path`
// is missing or names another file, or when `moved_path` exists. A symbolic
// link at `path` whose own identity is `identity` is moved itself. Raises an
// Error when the move fails otherwise.
bool MoveQueueAside(const std::string& path, const FileIdentity& identity,
                    const std::string& moved_path);

}  // namespace platform

#endif  // VARNEX_PLATFORM_QUEUE_FILE_H_
