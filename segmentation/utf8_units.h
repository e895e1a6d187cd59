// UTF-8 to UTF-16 and back for the segmenter's line programs, without ICU and
// into buffers the caller reuses: the same units as platform::Utf8ToUtf16 and
// the same bytes as platform::Utf16ToUtf8 give, ill-formed input included
// (each maximal ill-formed part of UTF-8 and each lone surrogate becomes
// U+FFFD).
//
// Pure functions; safe from any thread.
#ifndef LEXSPLIT_SEGMENTATION_UTF8_UNITS_H_
#define LEXSPLIT_SEGMENTATION_UTF8_UNITS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace lexsplit {

// Decodes the start of `utf8` into `units` until `limit` units are written or
// the input ends; returns the number of units, at most `limit`. `units` must
// have room for limit + 1 (a surrogate pair may cross the limit; its second
// half is not counted).
size_t DecodeUtf8Prefix(std::string_view utf8, char16_t* units, size_t limit);

// Appends `units` in UTF-8 to `utf8`.
void AppendUtf8(std::u16string_view units, std::string& utf8);

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_UTF8_UNITS_H_
