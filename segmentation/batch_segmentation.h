// Batch segmentation: the index words of many texts, one a line, with one
// shared core, written in input order: on all cores for sites that segment
// their query logs, or line by line on one thread as the program's line
// mode reads them.
//
// Reads UTF-8 lines (a CR before the line feed is dropped; a last line
// without one counts), and writes each line's index words and a line feed.
// A stream that cannot be written raises a platform::Error; the lines
// segmented before it have been written. Call from one thread; it starts and
// joins the threads it uses.
#ifndef LEXSPLIT_SEGMENTATION_BATCH_SEGMENTATION_H_
#define LEXSPLIT_SEGMENTATION_BATCH_SEGMENTATION_H_

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "segmentation/segmenter_core.h"

namespace lexsplit {

// The index words of UTF-8 lines, one at a time, as UTF-8, through buffers
// the object reuses: once `out` has room, nothing is allocated for a line.
// One object belongs to one thread.
class LineSegmenter {
 public:
  explicit LineSegmenter(const SegmenterCore& core) : core_(core) {}

  // Appends the index words of `line` (without its line feed; a CR at its
  // end is dropped) and a line feed to `out`.
  void Append(std::string_view line, std::string& out);

 private:
  const SegmenterCore& core_;
  char16_t text_[SegmenterCore::kTextLimit + 1];
  std::u16string words_;
};

// Segments the lines read from the file descriptor `in` one by one on the
// calling thread and writes their index words to the descriptor `out`,
// whenever the input pauses (so each line typed at a terminal is answered at
// once). Returns the number of lines. A descriptor that cannot be read or
// written raises a platform::Error; the lines before have been written.
size_t SegmentLinesInOrder(const SegmenterCore& core, int in, int out);

// Segments every line of `in` into `out` with `threads` threads (0: one a
// core); returns the number of lines.
size_t SegmentLines(const SegmenterCore& core, std::istream& in, std::ostream& out,
                    unsigned threads = 0);

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_BATCH_SEGMENTATION_H_
