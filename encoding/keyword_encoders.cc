#include "encoding/keyword_encoders.h"

#include <cstdint>

#include "platform/code_page.h"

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

}  // namespace

std::u16string EncodeUtf8(std::u16string_view keyword) {
  std::u16string out;
  out.reserve(keyword.size() * 9);
  for (char16_t unit : keyword) {
    uint32_t c = unit;
    if (ChangesUrl(unit)) {
      AppendEscape(out, static_cast<uint8_t>(c));
    } else if (c < 0x80) {
      out.push_back(unit);
    } else if (c < 0x800) {
      AppendEscape(out, static_cast<uint8_t>(0xC0 + c / 64));
      AppendEscape(out, static_cast<uint8_t>(0x80 + c % 64));
    } else {
      AppendEscape(out, static_cast<uint8_t>(0xE0 + c / 4096));
      AppendEscape(out, static_cast<uint8_t>(0x80 + (c / 64) % 64));
      AppendEscape(out, static_cast<uint8_t>(0x80 + c % 64));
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
  for (char16_t unit : keyword) {
    if (unit == u' ' || ChangesUrl(unit)) {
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
    url.append(form);
  }
  url.append(url_template.substr(start));
  return url;
}

}  // namespace varnex
