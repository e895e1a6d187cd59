// Keyword encoders: the forms of a search keyword that replace "[keyword]" in
// an engine's URL template, chosen by the engine's charset.
//
// EncodeUtf8 escapes the UTF-8 bytes of every non-ASCII character (a
// surrogate pair as the one four-byte sequence of its character, a lone
// surrogate as U+FFFD), and of ASCII the control characters and "%&#?+=;",
// which would change the URL around the keyword; the rest of ASCII, the
// space included, goes through. EncodeGb2312 and EncodeBig5 escape every
// byte of the code-page-936 or -950 form, ASCII included (a unit the code
// page cannot hold gives "?", %3F). EncodeIso88591 escapes the Latin-1 byte
// of each character up to U+00FF that is not plain ASCII, the UTF-8 bytes of
// the characters beyond, and of ASCII what would change the URL and the
// space. An escape is "%" and two upper-case hex digits.
//
// FillKeyword also escapes "/", "\" and "." in a form that goes into the
// URL before its query ("?") or fragment ("#"), where they would change the
// URL's path. Pure functions: thread-safe.
#ifndef VARNEX_ENCODING_KEYWORD_ENCODERS_H_
#define VARNEX_ENCODING_KEYWORD_ENCODERS_H_

#include <string>
#include <string_view>

namespace varnex {

std::u16string EncodeUtf8(std::u16string_view keyword);
std::u16string EncodeGb2312(std::u16string_view keyword);
std::u16string EncodeBig5(std::u16string_view keyword);

// The keyword in ISO-8859-1: each character from U+0080 to U+00FF as the
// escape of its Latin-1 byte, every control character, space, DEL and each of
// "%&#?+=;" escaped, so that it stays one value of the URL it is put in and
// cannot end it, add parameters or turn into a space; characters beyond
// U+00FF, which Latin-1 cannot hold, as the escapes of their UTF-8 bytes;
// the rest of ASCII as it is.
std::u16string EncodeIso88591(std::u16string_view keyword);

// The text that replaces "[keyword]" for an engine's `Charset`, compared
// exactly: the four encoders for "utf-8", "gb2312", "big5" and "iso-8859-1",
// and "" for any other value.
std::u16string KeywordForm(std::u16string_view charset, std::u16string_view keyword);

// `url_template` with every "[keyword]" (exact, case-sensitive) replaced by
// `form`; where the placeholder stands before the template's first "?" or
// "#" (in the path, or the host), "/", "\" and "." of the form go as
// %2F, %5C and %2E, so that a keyword such as "../../etc" stays one segment.
std::u16string FillKeyword(std::u16string_view url_template, std::u16string_view form);

}  // namespace varnex

#endif  // VARNEX_ENCODING_KEYWORD_ENCODERS_H_
