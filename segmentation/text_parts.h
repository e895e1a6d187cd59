// Splitting a text at a separator, as the segmentation passes do: an empty
// text has no parts, two separators in a row give an empty part, and a
// separator at either end gives an empty part there. Stateless.
#ifndef LEXSPLIT_SEGMENTATION_TEXT_PARTS_H_
#define LEXSPLIT_SEGMENTATION_TEXT_PARTS_H_

#include <string_view>

namespace lexsplit {

// Calls `part(std::u16string_view)` for each part of `text`, in order.
template <class Part>
void ForEachPart(std::u16string_view text, char16_t separator, Part part) {
  if (text.empty()) return;
  for (;;) {
    size_t at = text.find(separator);
    part(text.substr(0, at));
    if (at == std::u16string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_TEXT_PARTS_H_
