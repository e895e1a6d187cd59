// Cutting one field out of a result page by its literal markers, and the two
// cleanings a field gets (CleanText, NormalizeUrl).
//
// Positions are 1-based and count UTF-16 code units; 0 means "not found". A
// marker pair that cannot cut a field raises an invalid-argument Error. All
// functions are pure and thread-safe.
#ifndef VARNEX_RESULTS_PAGE_FIELDS_H_
#define VARNEX_RESULTS_PAGE_FIELDS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace varnex {

// `text` without CR and LF, without "<...>" tags (the shortest runs), without
// the control codes 9, 10, 11, 12, 13 and 28, and without spaces at both ends.
// Character entities stay as they are.
std::u16string CleanText(std::u16string_view text);

// `text` lower-cased, every "http://" removed and every "&amp;" turned into
// "&". Not trimmed.
std::u16string NormalizeUrl(std::u16string_view text);

// True when `text` holds "<" or ">": such a URL or keyword is not taken.
inline bool HoldsAngleBracket(std::u16string_view text) {
  return text.find_first_of(u"<>") != std::u16string_view::npos;
}

// The position of the first occurrence of `marker` that begins at or after
// `from` (>= 1), compared exactly; 0 when there is none. An empty marker is
// found at `from` itself.
int32_t FindMarker(std::u16string_view text, std::u16string_view marker, int32_t from);

enum class FieldKind {
  kUrl,   // passed through NormalizeUrl
  kText,  // passed through CleanText
};

// Cuts one field, from the start marker found at or after `position` to the
// next end marker, searched from the start marker itself. The field is taken
// only if the end marker begins less than 255 units after the start marker;
// then `position` moves behind the start marker, and onto the end marker if
// the cleaned field is not empty. Returns the cleaned field, or "" (with
// `position` unchanged) when it is not found. The field never holds the cache
// files' field separator "{k}", CR or LF: they are removed after the
// cleaning. An end marker that begins inside the start marker raises an
// invalid-argument Error.
std::u16string CutField(std::u16string_view text, std::u16string_view start, std::u16string_view end,
                        FieldKind kind, int32_t& position);

}  // namespace varnex

#endif  // VARNEX_RESULTS_PAGE_FIELDS_H_
