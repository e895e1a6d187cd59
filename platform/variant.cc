/*
 * Implements Variant's coercing accessors: each switches on the held alternative's index (0 Empty,
 * 1 text, 2 integer, 3 object) and either returns a converted value or raises a platform Error for
 * a mismatch or overflow.
 */
#include "platform/variant.h"

#include <charconv>

#include "platform/error.h"
#include "platform/text.h"

namespace platform {

std::u16string Variant::AsString() const {
  switch (value_.index()) {
    case 0: return std::u16string();
    case 1: return std::get<1>(value_);
    case 2: return DecimalText(std::get<2>(value_));
    default:
      throw Error(kTypeMismatch, "Variant", "an object was given where text is expected");
  }
}

int32_t Variant::AsInteger() const {
  switch (value_.index()) {
    case 0: return 0;
    case 2: return std::get<2>(value_);
    case 1: {
      const std::u16string& text = std::get<1>(value_);
      std::string ascii;
      for (char16_t c : text) {
        // Any non-ASCII unit rules the text out before parsing, so narrowing each unit to char
        // below keeps its value.
        if (c > 0x7F) {
          throw Error(kTypeMismatch, "Variant",
                      "\"" + Utf16ToUtf8(text) + "\" is not a whole number");
        }
        ascii.push_back(static_cast<char>(c));
      }
      // Only spaces are trimmed: for " +42 ", first is 1 and last is 4, the '+' is skipped, and
      // from_chars must consume "42" up to end.
      size_t first = ascii.find_first_not_of(' ');
      size_t last = ascii.find_last_not_of(' ');
      int32_t number = 0;
      if (first != std::string::npos) {
        const char* begin = ascii.data() + first;
        const char* end = ascii.data() + last + 1;
        if (*begin == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, number);
        if (ec == std::errc() && ptr == end) return number;
        if (ec == std::errc::result_out_of_range) {
          throw Error(kOverflow, "Variant", "the number is out of the 32-bit range");
        }
      }
      // Empty or all-space text lands here too, as does text with anything after the digits.
      throw Error(kTypeMismatch, "Variant",
                  "\"" + Utf16ToUtf8(text) + "\" is not a whole number");
    }
    default:
      throw Error(kTypeMismatch, "Variant", "an object was given where a number is expected");
  }
}

std::shared_ptr<AutomationObject> Variant::AsObject() const {
  if (value_.index() == 3) return std::get<3>(value_);
  throw Error(kObjectRequired, "Variant", "an object is required");
}

}  // namespace platform
