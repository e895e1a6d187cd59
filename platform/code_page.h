// Code pages 936 (Simplified Chinese, GBK) and 950 (Traditional Chinese,
// Big5) and decoding by charset name, through ICU.
//
// The system counts characters in UTF-16 code units, and so do these
// functions: each unit is encoded on its own, and a unit the code page cannot
// hold (a surrogate included) becomes "?". Code page 936 is ICU's
// "windows-936-2000", 950 its "windows-950-2000"; the charset names "gb2312"
// and "big5" stand for these two Windows code pages, not for the strict
// standards. All functions are thread-safe; the per-unit tables are built once
// on first use.
#ifndef VARNEX_PLATFORM_CODE_PAGE_H_
#define VARNEX_PLATFORM_CODE_PAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class CodePage { k936, k950 };

// The bytes of `text` in the code page: one byte for a single-byte
// character, two (lead, trail) for a double-byte one, "?" for a unit the code
// page cannot hold.
std::string EncodeCodePage(std::u16string_view text, CodePage code_page);

// The text of `bytes` in the code page; an ill-formed sequence becomes U+FFFD.
std::u16string DecodeCodePage(std::string_view bytes, CodePage code_page);

// The unsigned code of one unit in the code page: the byte value (0..255) of
// a single-byte character, lead * 256 + trail of a double-byte one, 63 ("?")
// for a unit the code page cannot hold.
uint16_t CodePageCode(char16_t unit, CodePage code_page);

// The code-page-936 code of one unit read as a signed 16-bit integer: negative
// exactly for a double-byte character.
inline int16_t Cp936Code(char16_t unit) {
  return static_cast<int16_t>(CodePageCode(unit, CodePage::k936));
}

// The ICU converter name for a charset name as web pages and engine rules
// write it, compared without regard to ASCII case: "gb2312" and "gbk" give
// "windows-936-2000", "big5" gives "windows-950-2000", any other name is
// passed to ICU as it stands.
std::string ConverterNameForCharset(std::string_view charset);

// Decodes `bytes` with the ICU converter `converter_name` (see
// ConverterNameForCharset). An ill-formed sequence becomes U+FFFD; a name ICU
// does not know raises an Error naming it.
std::u16string DecodeWithConverter(std::string_view bytes, const std::string& converter_name);

}  // namespace platform

#endif  // VARNEX_PLATFORM_CODE_PAGE_H_
