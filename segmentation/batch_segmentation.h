// Batch segmentation: the index words of many texts, one a line, on all
// cores with one shared core, written in input order; for sites that
// segment their query logs.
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

#include "segmentation/segmenter_core.h"

namespace lexsplit {

// Segments every line of `in` into `out` with `threads` threads (0: one a
// core); returns the number of lines.
size_t SegmentLines(const SegmenterCore& core, std::istream& in, std::ostream& out,
                    unsigned threads = 0);

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_BATCH_SEGMENTATION_H_
