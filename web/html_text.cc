/*
 * Turns untrusted engine text into page text, and encodes query values. DecodeCharacterReferences
 * scans for each "&", copying the text before it whole, and lets DecodeReferenceAt read a numeric
 * reference or look a named one up in a sorted table; a reference it cannot read stays literal.
 * EscapeHtml then rewrites the markup characters and NUL byte by byte. PercentEncode keeps only
 * unreserved bytes.
 */
#include "web/html_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/text.h"

namespace web {
namespace {

struct NamedReference {
  std::u16string_view name;
  char32_t character;
};

// The named references that result pages commonly carry, sorted by name.
constexpr NamedReference kNamedReferences[] = {
    {u"AMP", U'&'},      {u"GT", U'>'},       {u"LT", U'<'},       {u"QUOT", U'"'},
    {u"amp", U'&'},      {u"apos", U'\''},    {u"bull", U'\u2022'}, {u"cent", U'\u00A2'},
    {u"copy", U'\u00A9'}, {u"deg", U'\u00B0'}, {u"divide", U'\u00F7'}, {u"emsp", U'\u2003'},
    {u"ensp", U'\u2002'}, {u"euro", U'\u20AC'}, {u"gt", U'>'},      {u"hellip", U'\u2026'},
    {u"laquo", U'\u00AB'}, {u"ldquo", U'\u201C'}, {u"lsquo", U'\u2018'}, {u"lt", U'<'},
    {u"mdash", U'\u2014'}, {u"middot", U'\u00B7'}, {u"nbsp", U'\u00A0'}, {u"ndash", U'\u2013'},
    {u"para", U'\u00B6'}, {u"plusmn", U'\u00B1'}, {u"pound", U'\u00A3'}, {u"quot", U'"'},
    {u"raquo", U'\u00BB'}, {u"rdquo", U'\u201D'}, {u"reg", U'\u00AE'}, {u"rsquo", U'\u2019'},
    {u"sect", U'\u00A7'}, {u"shy", U'\u00AD'},  {u"thinsp", U'\u2009'}, {u"times", U'\u00D7'},
    {u"trade", U'\u2122'}, {u"yen", U'\u00A5'},  {u"zwj", U'\u200D'},  {u"zwnj", U'\u200C'},
};

// The lower_bound in DecodeReferenceAt needs this order; an entry put out of place fails the
// build.
static_assert(std::is_sorted(std::begin(kNamedReferences), std::end(kNamedReferences),
                             [](const NamedReference& a, const NamedReference& b) {
                               return a.name < b.name;
                             }));

// What browsers make of the numeric references 128..159 (Windows-1252);
// 0 where the code stays as it is.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr char32_t kReplacement = 0xFFFD;

// Writes UTF-16, splitting code points above U+FFFF into a surrogate pair: U+1F600 becomes 0xD83D
// 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

int DigitValue(char16_t c, int base) {
  int value = -1;
  if (c >= u'0' && c <= u'9') value = c - u'0';
  else if (c >= u'a' && c <= u'f') value = c - u'a' + 10;
  else if (c >= u'A' && c <= u'F') value = c - u'A' + 10;
  // Letters are accepted only in base 16, since their values are 10 and up.
  return value < base ? value : -1;
}

char32_t NumericCharacter(uint32_t value) {
  // The caller saturates values above 0x10FFFF, so any overlong digit string lands in this first
  // test.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
  if (value >= 0x80 && value <= 0x9F && kWindows1252High[value - 0x80] != 0) {
    return kWindows1252High[value - 0x80];
  }
  return value;
}

// Decodes the reference that starts at text[at] ("&"); returns the number of
// code units it spans, or 0 when it is no reference.
size_t DecodeReferenceAt(std::u16string_view text, size_t at, std::u16string& out) {
  size_t i = at + 1;
  if (i < text.size() && text[i] == u'#') {
    ++i;
    int base = 10;
    if (i < text.size() && (text[i] == u'x' || text[i] == u'X')) {
      base = 16;
      ++i;
    }
    size_t digits_start = i;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
      int digit = DigitValue(text[i], base);
      if (digit < 0) break;
      // Once past 0x10FFFF the value stops growing, so the largest it can reach, 0x10FFFF * 16 +
      // 15, still fits in 32 bits.
      value = value > 0x10FFFF ? value : value * base + digit;  // saturates above U+10FFFF
    }
    // "&#;" or "&#x" has no digits and is left as text.
    if (i == digits_start) return 0;
    if (i < text.size() && text[i] == u';') ++i;
    AppendCodePoint(out, NumericCharacter(value));
    return i - at;
  }
  size_t semicolon = text.find(u';', i);
  // A named reference must close with ";" within 8 units of its name, so "&amp" alone, or one
  // whose ";" is far off, leaves the "&" as text.
  if (semicolon == std::u16string_view::npos || semicolon - i > 8) return 0;
  std::u16string_view name = text.substr(i, semicolon - i);
  auto found = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
                                [](const NamedReference& entry, std::u16string_view key) {
                                  return entry.name < key;
                                });
  // Matching is case-sensitive, hence the separate upper-case entries.
  if (found == std::end(kNamedReferences) || found->name != name) return 0;
  AppendCodePoint(out, found->character);
  return semicolon + 1 - at;
}

}  // namespace

std::u16string DecodeCharacterReferences(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());  // decoding never makes the text longer
  size_t plain_from = 0;  // text before the next "&" is copied as a whole
  for (size_t at = text.find(u'&'); at != std::u16string_view::npos;
       at = text.find(u'&', plain_from)) {
    out.append(text, plain_from, at - plain_from);
    size_t used = DecodeReferenceAt(text, at, out);
    // An unread "&" is copied alone and scanning resumes just past it, so the text after it can
    // still hold references.
    if (used == 0) {
      out.push_back(u'&');
      used = 1;
    }
    // Resuming past the consumed units means decoded output is never scanned again, so each
    // reference is decoded only once.
    plain_from = at + used;
  }
  out.append(text, plain_from, std::u16string_view::npos);
  return out;
}

std::string EscapeHtml(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8);
  // Works byte by byte: every byte of a multi-byte UTF-8 character is 0x80 or above, so such
  // characters pass through untouched.
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Writes the three UTF-8 bytes of U+FFFD.
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string EngineTextToHtml(std::u16string_view text) {
  return EscapeHtml(platform::Utf16ToUtf8(DecodeCharacterReferences(text)));
}

std::string PercentEncode(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size() * 3);
  // Bytes are read as unsigned, so c >> 4 and c & 15 index kHex within 0..15; a space becomes %20,
  // and each UTF-8 byte of a non-ASCII character becomes its own %XX.
  for (unsigned char c : utf8) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace web
