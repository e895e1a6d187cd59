/*
 * Converts text between UTF-8 and UTF-16 with ICU, replacing ill-formed input with U+FFFD, and
 * compares and lowercases ASCII letters only.
 */
#include "platform/text.h"

#include <unicode/ustring.h>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  if (utf8.empty()) return out;
  out.resize(utf8.size());  // never more units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                       utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &status);
  // Ill-formed sequences have already become U+FFFD, so only an ICU failure reaches the empty
  // result.
  out.resize(U_SUCCESS(status) ? length : 0);
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  if (bytes.empty()) return true;
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Without a substitute, an ill-formed sequence is an error; measuring
  // only, the success is a buffer overflow.
  u_strFromUTF8WithSub(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()),
                       U_SENTINEL, nullptr, &status);
  // A null buffer of size 0 only measures the input, so well-formed input reports overflow rather
  // than success.
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  if (utf16.empty()) return out;
  // A surrogate pair, two units, gives four bytes; a lone surrogate becomes U+FFFD in three.
  out.resize(utf16.size() * 3);  // at most three bytes a unit
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     utf16.data(), static_cast<int32_t>(utf16.size()), 0xFFFD,
                     nullptr, &status);
  out.resize(U_SUCCESS(status) ? length : 0);
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Bytes outside A–Z, including all non-ASCII bytes, must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::u16string DecimalText(int32_t value) {
  // Digits and "-" are ASCII, so each byte widens to one UTF-16 unit. For example, -42 gives
  // u"-42".
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace platform
