#include "encoding/keyword_encoders.h"

#include <cstdint>

#include "platform/code_page.h"
#include "platform/text.h"

namespace varnex {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void AppendEscape(std::u16string& out, uint8_t byte) {
  out.push_back(u'%');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

std::u16string EscapeEveryByte(std::u16string_view keyword, platform::CodePage code_page) {
  std::string bytes = platform::EncodeCodePage(keyword, code_page);
  std::u16string out;
  out.reserve(bytes.size() * 3);
  for (char byte : bytes) AppendEscape(out, static_cast<uint8_t>(byte));
  return out;
}

// Whether an ASCII unit, put into a URL as it is, would change the URL's
// structure (end the value, add a parameter, start the fragment, read as a
// space or as an escape) or is a control character.
bool ChangesUrl(char16_t unit) {
  static constexpr std::u16string_view kUrlSyntax = u"%&#?+=;";
  return unit < 0x20 || unit == 0x7F || kUrlSyntax.find(unit) != std::u16string_view::npos;
}

// Appends the escapes of the UTF-8 bytes of the character that begins at
// `keyword[at]` (a non-ASCII unit): a surrogate pair is one character of four
// bytes, a lone surrogate U+FFFD. Returns the units it took, 1 or 2.
size_t AppendUtf8Escapes(std::u16string& out, std::u16string_view keyword, size_t at) {
  const bool pair = (keyword[at] & 0xFC00) == 0xD800 && at + 1 < keyword.size() &&
                    (keyword[at + 1] & 0xFC00) == 0xDC00;
  const size_t units = pair ? 2 : 1;
  for (char byte : platform::Utf16ToUtf8(keyword.substr(at, units))) {
    AppendEscape(out, static_cast<uint8_t>(byte));
  }
  return units;
}

// Whether the text from `at` on stands in the URL's path (or before it):
// no "?" or "#" comes before it.
bool BeforeQuery(std::u16string_view url_template, size_t at) {
  return url_template.substr(0, at).find_first_of(u"?#") == std::u16string_view::npos;
}

// `form` with "/", "\" and "." escaped, so that it cannot add a path
// segment or make a dot segment.
std::u16string PathSafe(std::u16string_view form) {
  std::u16string out;
  out.reserve(form.size());
  for (char16_t unit : form) {
    if (unit == u'/' || unit == u'\\' || unit == u'.') {
      AppendEscape(out, static_cast<uint8_t>(unit));
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

}  // namespace

std::u16string EncodeUtf8(std::u16string_view keyword) {
  std::u16string out;
  out.reserve(keyword.size() * 9);
  for (size_t i = 0; i < keyword.size(); ++i) {
    const char16_t unit = keyword[i];
    if (unit >= 0x80) {
      i += AppendUtf8Escapes(out, keyword, i) - 1;
    } else if (ChangesUrl(unit)) {
      AppendEscape(out, static_cast<uint8_t>(unit));
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

std::u16string EncodeGb2312(std::u16string_view keyword) {
  return EscapeEveryByte(keyword, platform::CodePage::k936);
}

// The round trip through the Big5 character set leaves exactly the units that
// code page 950 holds and turns the rest into "?", which is what the per-unit
// conversion gives on its own.
std::u16string EncodeBig5(std::u16string_view keyword) {
  return EscapeEveryByte(keyword, platform::CodePage::k950);
}

std::u16string EncodeIso88591(std::u16string_view keyword) {
  std::u16string out;
  out.reserve(keyword.size());
  for (size_t i = 0; i < keyword.size(); ++i) {
    const char16_t unit = keyword[i];
    if (unit > 0xFF) {
      i += AppendUtf8Escapes(out, keyword, i) - 1;
    } else if (unit >= 0x80 || unit == u' ' || ChangesUrl(unit)) {
      AppendEscape(out, static_cast<uint8_t>(unit));
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

std::u16string KeywordForm(std::u16string_view charset, std::u16string_view keyword) {
  if (charset == u"utf-8") return EncodeUtf8(keyword);
  if (charset == u"gb2312") return EncodeGb2312(keyword);
  if (charset == u"big5") return EncodeBig5(keyword);
  if (charset == u"iso-8859-1") return EncodeIso88591(keyword);
  return std::u16string();
}

std::u16string FillKeyword(std::u16string_view url_template, std::u16string_view form) {
  static constexpr std::u16string_view kPlaceholder = u"[keyword]";
  std::u16string url;
  size_t start = 0;
  for (size_t found; (found = url_template.find(kPlaceholder, start)) != std::u16string_view::npos;
       start = found + kPlaceholder.size()) {
    url.append(url_template.substr(start, found - start));
    url.append(BeforeQuery(url_template, found) ? PathSafe(form) : std::u16string(form));
  }
  url.append(url_template.substr(start));
  return url;
}

}  // namespace varnex
