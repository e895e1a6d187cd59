/*
 * Converts between UTF-8 and UTF-16 in one hand-written pass each way. DecodeUtf8Prefix checks
 * each lead byte against the well-formed ranges and narrows the first trail byte's range for leads
 * that could start an overlong, surrogate or too-large form. It writes U+FFFD for each bad lead or
 * broken sequence. AppendUtf8 joins surrogate pairs, replaces lone halves, and gathers bytes in a
 * small stack buffer before appending them.
 */
#include "segmentation/utf8_units.h"

#include <algorithm>
#include <cstdint>

namespace lexsplit {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

size_t DecodeUtf8Prefix(std::string_view utf8, char16_t* units, size_t limit) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t size = utf8.size();
  size_t count = 0;
  // The loop stops once `limit` units are written, but a four-byte sequence read at count == limit
  // - 1 writes two units, so count can reach limit + 1; the return clamps it.
  for (size_t i = 0; i < size && count < limit;) {
    const unsigned lead = bytes[i++];
    if (lead < 0x80) {
      units[count++] = static_cast<char16_t>(lead);
      continue;
    }
    // The well-formed sequences: the trail bytes that may follow the lead,
    // the second one's range narrowed for some leads.
    size_t trails;
    uint32_t code;
    unsigned low = 0x80, high = 0xBF;
    // Leads C0 and C1, stray trail bytes 80 to BF, and F5 to FF all fall to the else branch, one
    // U+FFFD each.
    if (lead >= 0xC2 && lead <= 0xDF) {
      trails = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trails = 2;
      code = lead & 0x0F;
      // E0 followed by 80 to 9F would encode code points below U+0800 in three bytes.
      if (lead == 0xE0) low = 0xA0;   // no overlong form
      // ED followed by A0 to BF would encode the surrogates D800 to DFFF.
      if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trails = 3;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // no overlong form
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      units[count++] = kReplacement;
      continue;
    }
    size_t taken = 0;
    for (; taken < trails && i < size; ++taken) {
      const unsigned trail = bytes[i];
      // A trail byte out of range is not consumed: i stays on it, so the next pass reads it as a
      // lead.
      if (trail < low || trail > high) break;
      code = code << 6 | (trail & 0x3F);
      ++i;
      // Only the first trail byte has a narrowed range; the later ones take the full 80 to BF.
      low = 0x80;
      high = 0xBF;
    }
    // Example: E4 B8 41 takes B8, then 41 fails; one U+FFFD is written, then 41 decodes as 'A'.
    // Input ending mid-sequence takes this path too.
    if (taken < trails) {
      // The maximal part of a sequence that went wrong: one replacement; the
      // byte that did not fit starts anew.
      units[count++] = kReplacement;
    } else if (code >= 0x10000) {
      // Example: U+1F600 gives 0xF600 after subtracting 0x10000; 0xF600 >> 10 is 0x3D and the low
      // ten bits are 0x200, so the units are D83D DE00.
      units[count++] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      units[count++] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      units[count++] = static_cast<char16_t>(code);
    }
  }
  return std::min(count, limit);
}

void AppendUtf8(std::u16string_view units, std::string& utf8) {
  char bytes[64];
  size_t filled = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    // Four bytes is the most one code point writes, so the buffer is flushed whenever fewer than
    // four bytes are left.
    if (filled + 4 > sizeof bytes) {
      utf8.append(bytes, filled);
      filled = 0;
    }
    uint32_t code = units[i];
    if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // A high-low pair joins back into one code point (D83D DE00 gives U+1F600) and both units
      // are consumed.
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i])) {
      // A lone surrogate becomes U+FFFD, written below as EF BF BD.
      code = kReplacement;
    }
    if (code < 0x80) {
      bytes[filled++] = static_cast<char>(code);
    } else if (code < 0x800) {
      bytes[filled++] = static_cast<char>(0xC0 | code >> 6);
      bytes[filled++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes[filled++] = static_cast<char>(0xE0 | code >> 12);
      bytes[filled++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes[filled++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes[filled++] = static_cast<char>(0xF0 | code >> 18);
      bytes[filled++] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
      bytes[filled++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes[filled++] = static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  // Flushes whatever the last round left, even when the input was empty.
  utf8.append(bytes, filled);
}

}  // namespace lexsplit
