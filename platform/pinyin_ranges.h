// The pinyin-initial ranges of the GB2312 code table, shared by the cache keys
// of the metasearch and the dictionary of the segmenter.
//
// GB2312 orders its level-1 characters (B0 A1 to D7 F9) by pinyin, so each
// initial letter owns one contiguous range of codes; there are no ranges for
// I, U and V, and the "Z" range runs on through the level-2 characters up to
// F3 51. Pure data and a pure function: thread-safe.
#ifndef VARNEX_PLATFORM_PINYIN_RANGES_H_
#define VARNEX_PLATFORM_PINYIN_RANGES_H_

#include <cstdint>

namespace platform {

// The 23 initials in dictionary order.
inline constexpr char kPinyinLetters[] = "ABCDEFGHJKLMNOPQRSTWXYZ";

// For `code`, the signed 16-bit code-page-936 code of a character plus 65536
// (so a double-byte character's lead * 256 + trail, and 65536 or more for a
// single-byte one): the upper-case letter whose range holds it, '@' for a
// code below B0 A1, and '\0' for a code above F3 51.
char PinyinRangeLetter(int32_t code);

}  // namespace platform

#endif  // VARNEX_PLATFORM_PINYIN_RANGES_H_
