// How far the queue worker has worked through the queue file, kept beside it
// so that a restarted worker neither repeats nor skips a request.
//
// Lines are named by their byte offset in one queue file. Every line that
// ends at or before `watermark` is done; `done` lists the lines behind it
// that finished early (searches run in parallel and end out of order). The
// file is replaced whole on every write, so a crash leaves the old or the new
// state, never a mix. One worker owns the file; the functions keep no state.
#ifndef VARNEX_FRONTENDS_QUEUE_PROGRESS_H_
#define VARNEX_FRONTENDS_QUEUE_PROGRESS_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/queue_file.h"

namespace varnex {

struct QueueProgress {
  // The queue file the offsets belong to; all zero before the first line.
  platform::FileIdentity identity;
  uint64_t watermark = 0;
  std::set<uint64_t> done;
  friend bool operator==(const QueueProgress&, const QueueProgress&) = default;
};

// The progress kept in `path`; a missing file gives the empty progress, a
// damaged one (not in the format WriteQueueProgress writes, or a symbolic
// link, which is never followed) nothing. Raises
// an Error naming the file when it cannot be read.
std::optional<QueueProgress> ReadQueueProgress(const std::u16string& path);

// Replaces `path` with `progress`, atomically.
void WriteQueueProgress(const std::u16string& path, const QueueProgress& progress);

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_QUEUE_PROGRESS_H_
