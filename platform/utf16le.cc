/*
 * Writes UTF-16 text as little-endian bytes, two per code unit and optionally after the byte-order
 * mark, and reads such bytes back through Utf16LeUnitAt.
 */
#include "platform/utf16le.h"

namespace platform {

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(2 * text.size());
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::string Utf16LeFileBytes(std::u16string_view text) {
  std::string bytes(kUtf16LeByteOrderMark);
  bytes += Utf16LeBytes(text);
  return bytes;
}

std::u16string Utf16LeText(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // The at + 1 bound stops before an odd last byte, so it is dropped.
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) text.push_back(Utf16LeUnitAt(bytes, at));
  return text;
}

}  // namespace platform
