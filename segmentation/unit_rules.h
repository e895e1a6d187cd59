// The rules of the segmenter that look at one code unit at a time: blanks,
// the characters that survive the punctuation filter, double-byte characters,
// full-width folding, pinyin initials and the conversion of traditional
// characters. The published steps and the shared segmenter core both apply
// them, so that the two read every unit alike.
//
// Pure functions of their arguments; safe from any thread.
#ifndef LEXSPLIT_SEGMENTATION_UNIT_RULES_H_
#define LEXSPLIT_SEGMENTATION_UNIT_RULES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/code_page.h"
#include "segmentation/character_positions.h"

namespace lexsplit {

// "Blank" means exactly space, tab, line feed, vertical tab, form feed and
// carriage return (9 to 13): not the ideographic space, not the no-break
// space.
inline bool IsBlank(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

inline bool IsAsciiLetterOrDigit(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') ||
         (unit >= u'A' && unit <= u'Z');
}

// The CJK ideographs that the punctuation filter keeps.
inline bool IsIdeograph(char16_t unit) { return unit >= 0x4E00 && unit <= 0x9FA5; }

// Whether code page 936 writes the unit with two bytes.
inline bool IsDoubleByte(char16_t unit) { return platform::Cp936Code(unit) < 0; }

inline char16_t LowerAsciiLetter(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// FiltrationPunctuation of one unit: all but ASCII letters and digits,
// ideographs and blanks becomes a space.
inline char16_t FilteredUnit(char16_t unit) {
  return IsAsciiLetterOrDigit(unit) || IsIdeograph(unit) || IsBlank(unit) ? unit : u' ';
}

// SBCToDBC of one unit: codes A3 A0 to A3 FF (-23648 to -23553 signed) are
// the full-width forms of ASCII 32 to 127.
inline char16_t FullWidthFolded(char16_t unit) {
  constexpr int kFullWidthFirst = -23648;
  constexpr int kFullWidthLast = -23553;
  constexpr int kFullWidthToAscii = 23680;
  int code = platform::Cp936Code(unit);
  return code >= kFullWidthFirst && code <= kFullWidthLast
             ? static_cast<char16_t>(code + kFullWidthToAscii)
             : unit;
}

// The upper-case pinyin initial of a character, from its place in the GB2312
// code table; 0 when it has none (a single-byte character among them).
char PinyinInitialOf(char16_t unit);

// The word-list slot (0 to 22) of an initial given as a text: its place in
// "ABCDEFGHJKLMNOPQRSTWXYZ"; 0 for anything else, the empty text included.
int32_t WordListSlotOf(std::u16string_view initial);

// BIG5ToGB2312 of one double-byte unit: the unit at the same position of the
// GB2312 table where the unit first occurs in the Big5 table; the unit
// itself when the Big5 table is missing or lacks it; nothing (the unit is
// left out) when the GB2312 table is missing or too short for that position.
inline std::optional<char16_t> SimplifiedUnit(char16_t unit, const CharacterPositions* big5,
                                              const std::u16string* gb2312) {
  uint32_t position = big5 != nullptr ? big5->FirstPosition(unit) : 0;
  if (position == 0) return unit;
  if (gb2312 == nullptr || position > gb2312->size()) return std::nullopt;
  return (*gb2312)[position - 1];
}

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_UNIT_RULES_H_
