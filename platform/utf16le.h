// UTF-16 little-endian bytes: the encoding of the system's text files (the
// cache files and the request queue), each code unit as it stands, low byte
// first, and the byte-order mark FF FE at the start of a file.
//
// Code units are carried over unchecked, so unpaired surrogates survive the
// round trip; an odd last byte, half a code unit, is dropped. Pure
// functions: thread-safe, and nothing here raises.
#ifndef VARNEX_PLATFORM_UTF16LE_H_
#define VARNEX_PLATFORM_UTF16LE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kUtf16LeByteOrderMark("\xFF\xFE", 2);

// The bytes of `text`, without a byte-order mark.
std::string Utf16LeBytes(std::u16string_view text);

// The bytes of a whole file holding `text`: the byte-order mark, then the text.
std::string Utf16LeFileBytes(std::u16string_view text);

// Whether `bytes` begin with the byte-order mark.
inline bool StartsWithUtf16LeByteOrderMark(std::string_view bytes) {
  return bytes.starts_with(kUtf16LeByteOrderMark);
}

// The code unit whose low byte is `bytes[at]`; `at + 1` must be inside.
inline char16_t Utf16LeUnitAt(std::string_view bytes, size_t at) {
  return static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The text of `bytes` (a byte-order mark in them is not expected, and would
// come out as U+FEFF); an odd last byte is dropped.
std::u16string Utf16LeText(std::string_view bytes);

}  // namespace platform

#endif  // VARNEX_PLATFORM_UTF16LE_H_
