// Conversions between the system's inner text (UTF-16, std::u16string) and
// UTF-8 at its edges. Ill-formed input never fails: an invalid UTF-8 sequence
// or a lone surrogate becomes U+FFFD. Stateless and thread-safe.
#ifndef VARNEX_PLATFORM_TEXT_H_
#define VARNEX_PLATFORM_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Whether `bytes` are well-formed UTF-8 (for text from outside that is
// refused rather than repaired).
bool IsValidUtf8(std::string_view bytes);

// ASCII-only helpers for names compared without regard to case.
std::string AsciiLower(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// Decimal form of a 32-bit integer as UTF-16 text.
std::u16string DecimalText(int32_t value);

}  // namespace platform

#endif  // VARNEX_PLATFORM_TEXT_H_
