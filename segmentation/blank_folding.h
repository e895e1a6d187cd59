// Blank folding as FormatBlank does it: a run of two or more blanks becomes
// one space for every piece of at most 1024 of them, from the left end of the
// run; a single blank left over stays as it is. Shared by the published step
// and the segmenter core. Stateless.
#ifndef LEXSPLIT_SEGMENTATION_BLANK_FOLDING_H_
#define LEXSPLIT_SEGMENTATION_BLANK_FOLDING_H_

#include <algorithm>
#include <cstddef>

#include "segmentation/unit_rules.h"

namespace lexsplit {

// Folds the `size` units at `text` into `folded`, which may be `text`
// itself (the result is never longer); returns the folded length.
inline size_t FoldBlanks(const char16_t* text, size_t size, char16_t* folded) {
  constexpr size_t kBlankRunPiece = 1024;
  size_t length = 0;
  size_t at = 0;
  while (at < size) {
    if (!IsBlank(text[at])) {
      folded[length++] = text[at++];
      continue;
    }
    size_t end = at;
    while (end < size && IsBlank(text[end])) ++end;
    while (end - at >= 2) {
      folded[length++] = u' ';
      at += std::min(end - at, kBlankRunPiece);
    }
    if (at < end) folded[length++] = text[at++];
  }
  return length;
}

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_BLANK_FOLDING_H_
