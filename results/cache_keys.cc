/*
 * Computes a keyword's two cache keys from code-page-936 codes: KeywordKey spells each unit's code
 * in hexadecimal, and KeywordFolder takes the first character's pinyin initial or that character
 * lower-cased.
 */
#include "results/cache_keys.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/pinyin_ranges.h"

namespace varnex {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

char16_t LowerAscii(char16_t ch) { return (ch >= u'A' && ch <= u'Z') ? ch - u'A' + u'a' : ch; }

}  // namespace

std::u16string KeywordKey(std::u16string_view keyword) {
  std::u16string key;
  key.reserve(keyword.size() * 4);
  for (char16_t ch : keyword) {
    uint16_t code = platform::CodePageCode(ch, platform::CodePage::k936);
    if (code > 0xFFF) {  // exactly four digits: a double-byte character
      for (int shift = 12; shift >= 0; shift -= 4) key.push_back(kHexDigits[(code >> shift) & 0xF]);
    } else {
      // A single-byte code is padded with 00: a tab (9) gives 009, and 'A' (0x41) gives 0041.
      key.append(u"00");
      if (code > 0xF) key.push_back(kHexDigits[code >> 4]);
      key.push_back(kHexDigits[code & 0xF]);
    }
  }
  return key;
}

std::u16string PinyinInitial(char16_t ch) {
  // The offset code is what PinyinRangeLetter is given; a '\0' letter yields an empty string.
  int32_t code = platform::Cp936Code(ch) + 65536;
  char letter = platform::PinyinRangeLetter(code);
  return letter == '\0' ? std::u16string() : std::u16string(1, static_cast<char16_t>(letter));
}

std::u16string KeywordFolder(std::u16string_view keyword) {
  if (keyword.empty()) {
    throw platform::Error(platform::kInvalidArgument, "KeywordFolder",
                          "Invalid procedure call or argument: the keyword is empty");
  }
  char16_t first = keyword.front();
  // A negative Cp936Code takes the pinyin-initial path; LowerAscii then turns 'A'..'Z' into
  // 'a'..'z' and leaves '@' or an empty result as they are.
  if (platform::Cp936Code(first) < 0) {
    std::u16string initial = PinyinInitial(first);
    for (char16_t& c : initial) c = LowerAscii(c);
    return initial;
  }
  // Lower-cased as text is, not only in ASCII: a unit outside code page 936
  // (its code reads as "?") is returned as itself, lower-cased too.
  UChar32 lower = u_tolower(first);
  return std::u16string(1, lower <= 0xFFFF ? static_cast<char16_t>(lower) : first);
}

}  // namespace varnex
