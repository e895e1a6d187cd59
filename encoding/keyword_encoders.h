// Keyword encoders: the forms of a search keyword that replace "[keyword]" in
// an engine's URL template, chosen by the engine's charset.
//
// EncodeUtf8 escapes the UTF-8 bytes of every non-ASCII unit, and of the
// ASCII ones the control characters and "%&#?+=;", which would change the URL
// around the keyword; the rest of ASCII, the space included, goes through; EncodeGb2312 and EncodeBig5 escape every byte of the code-page-936
// or -950 form, ASCII included; EncodeIso88591 passes the keyword through but
// for the ASCII characters that would change the URL around it. An escape is
// "%" and two upper-case hex digits. Each UTF-16 unit is encoded on its own (a surrogate gives three
// UTF-8 bytes; a unit a code page cannot hold gives "?", %3F). Pure functions:
// thread-safe.
#ifndef VARNEX_ENCODING_KEYWORD_ENCODERS_H_
#define VARNEX_ENCODING_KEYWORD_ENCODERS_H_

#include <string>
#include <string_view>

namespace varnex {

std::u16string EncodeUtf8(std::u16string_view keyword);
std::u16string EncodeGb2312(std::u16string_view keyword);
std::u16string EncodeBig5(std::u16string_view keyword);

// The keyword with every control character, space, DEL and each of
// "%&#?+=;" escaped, so that it stays one value of the URL it is put in and
// cannot end it, add parameters or turn into a space; every other unit,
// non-ASCII included, as it is (the HTTP client sends those as UTF-8).
std::u16string EncodeIso88591(std::u16string_view keyword);

// The text that replaces "[keyword]" for an engine's `Charset`, compared
// exactly: the four encoders for "utf-8", "gb2312", "big5" and "iso-8859-1",
// and "" for any other value.
std::u16string KeywordForm(std::u16string_view charset, std::u16string_view keyword);

// `url_template` with every "[keyword]" (exact, case-sensitive) replaced by
// `form`.
std::u16string FillKeyword(std::u16string_view url_template, std::u16string_view form);

}  // namespace varnex

#endif  // VARNEX_ENCODING_KEYWORD_ENCODERS_H_
