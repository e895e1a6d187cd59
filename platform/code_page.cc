/*
 * Converts UTF-16 text to and from code pages 936 and 950 through ICU. Encoding does not call ICU
 * per character: on first use a 65536-entry code table is built for the code page, and each UTF-16
 * unit is then one lookup. Decoding opens a fresh ICU converter on each call.
 * ConverterNameForCharset maps common charset labels onto the same two converter names.
 */
#include "platform/code_page.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

namespace platform {
namespace {

const char* ConverterName(CodePage code_page) {
  // Any value other than k936 selects the 950 converter.
  return code_page == CodePage::k936 ? "windows-936-2000" : "windows-950-2000";
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenConverter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !converter) {
    throw Error(kCodePageError, "CodePage",
                "unknown character set \"" + name + "\": " + u_errorName(status));
  }
  return converter;
}

// Per-unit codes of one code page, built once: the encoding direction is
// authoritative (no best-fit fallbacks), and each unit is converted alone.
class CodeTable {
 public:
  // Every unit starts at 63 and keeps that value when ICU gives it no code, so such a unit encodes
  // as that single byte.
  explicit CodeTable(CodePage code_page) : codes_(65536, 63) {
    Converter converter = OpenConverter(ConverterName(code_page));
    UErrorCode status = U_ZERO_ERROR;
    // With the stop callback, an unmappable unit fails instead of getting a substitute, and the
    // loop leaves its default in place.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr,
                          nullptr, &status);
    for (uint32_t unit = 0; unit < 65536; ++unit) {
      // Surrogates are skipped, so each half of a supplementary character encodes as the default
      // code.
      if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // a lone surrogate
      UChar source = static_cast<UChar>(unit);
      char bytes[8];
      status = U_ZERO_ERROR;
      int32_t length = ucnv_fromUChars(converter.get(), bytes, sizeof bytes, &source, 1, &status);
      if (U_FAILURE(status)) continue;
      if (length == 1) {
        codes_[unit] = static_cast<uint8_t>(bytes[0]);
      } else if (length == 2) {
        // The first byte goes high: bytes 0x81 0x40 give 0x8140. A length other than 1 or 2 keeps
        // the default.
        codes_[unit] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 |
                                             static_cast<uint8_t>(bytes[1]));
      }
    }
  }
  uint16_t Code(char16_t unit) const { return codes_[unit]; }

 private:
  std::vector<uint16_t> codes_;
};

// Function-local statics: built once, thread-safe, and after that a plain
// load on every call (the codes are looked up per character).
const CodeTable& TableFor(CodePage code_page) {
  if (code_page == CodePage::k936) {
    static const CodeTable* table936 = new CodeTable(CodePage::k936);
    return *table936;
  }
  static const CodeTable* table950 = new CodeTable(CodePage::k950);
  return *table950;
}

}  // namespace

uint16_t CodePageCode(char16_t unit, CodePage code_page) {
  return TableFor(code_page).Code(unit);
}

std::string EncodeCodePage(std::u16string_view text, CodePage code_page) {
  const CodeTable& table = TableFor(code_page);
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    uint16_t code = table.Code(unit);
    // A code above 0xFF is written high byte first, which undoes the packing: 0x8140 becomes 0x81
    // then 0x40. At most two bytes per unit, which the reserve covers.
    if (code > 0xFF) bytes.push_back(static_cast<char>(code >> 8));
    bytes.push_back(static_cast<char>(code & 0xFF));
  }
  return bytes;
}

std::u16string DecodeWithConverter(std::string_view bytes, const std::string& converter_name) {
  // The converter is opened before the empty check, so an unknown converter name throws even for
  // empty input.
  Converter converter = OpenConverter(converter_name);
  std::u16string text;
  if (bytes.empty()) return text;
  // No charset ICU offers decodes one byte to more than two UTF-16 units.
  text.resize(bytes.size() * 2 + 2);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(converter.get(), text.data(), static_cast<int32_t>(text.size()),
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) {
    throw Error(kCodePageError, "CodePage",
                "cannot decode text as \"" + converter_name + "\": " + u_errorName(status));
  }
  // ucnv_toUChars returns the number of units written, which trims the oversized buffer.
  text.resize(length);
  return text;
}

std::u16string DecodeCodePage(std::string_view bytes, CodePage code_page) {
  return DecodeWithConverter(bytes, ConverterName(code_page));
}

std::string ConverterNameForCharset(std::string_view charset) {
  std::string name = AsciiLower(charset);
  if (name == "gb2312" || name == "gbk" || name == "cp936" || name == "windows-936") {
    return ConverterName(CodePage::k936);
  }
  if (name == "big5" || name == "cp950" || name == "windows-950") {
    return ConverterName(CodePage::k950);
  }
  // Labels are matched in lower case, but any other label is returned as given, in its original
  // case.
  return std::string(charset);
}

}  // namespace platform
