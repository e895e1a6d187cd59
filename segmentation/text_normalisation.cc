// Text normalisation: punctuation filtering, blank folding, full-width
// folding, the Chinese test and the distilling of Chinese runs. Each is a
// plain walk over the code units; "blank" means exactly the six whitespace
// characters space, tab, line feed, carriage return, form feed and vertical
// tab (not the ideographic space, not the no-break space).
#include <algorithm>

#include "platform/code_page.h"
#include "segmentation/word_segmentation.h"

namespace lexsplit {
namespace {

// FormatBlank folds a run of blanks in pieces of at most this many.
constexpr size_t kBlankRunPiece = 1024;

// Codes -23648 to -23553 (A3 A0 to A3 FF) are the full-width forms of the
// ASCII characters 32 to 127; adding this gives the ASCII code.
constexpr int kFullWidthFirst = -23648;
constexpr int kFullWidthLast = -23553;
constexpr int kFullWidthToAscii = 23680;

// Tab, line feed, vertical tab, form feed and carriage return are 9 to 13.
bool IsBlank(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

bool IsAsciiLetterOrDigit(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') ||
         (unit >= u'A' && unit <= u'Z');
}

bool IsIdeograph(char16_t unit) { return unit >= 0x4E00 && unit <= 0x9FA5; }

bool IsDoubleByte(char16_t unit) { return platform::Cp936Code(unit) < 0; }

}  // namespace

std::u16string WordSegmentation::FiltrationPunctuation(const std::u16string& text) {
  std::u16string filtered = text;
  for (char16_t& unit : filtered) {
    if (!IsAsciiLetterOrDigit(unit) && !IsIdeograph(unit) && !IsBlank(unit)) unit = u' ';
  }
  return filtered;
}

std::u16string WordSegmentation::FormatBlank(const std::u16string& text) {
  std::u16string folded(text.size(), u' ');  // never longer than the text
  size_t length = 0;
  size_t at = 0;
  while (at < text.size()) {
    if (!IsBlank(text[at])) {
      folded[length++] = text[at++];
      continue;
    }
    size_t end = at;
    while (end < text.size() && IsBlank(text[end])) ++end;
    // Pieces of two or more blanks become one space, from the left end of the
    // run; a single blank left over stays as it is.
    while (end - at >= 2) {
      folded[length++] = u' ';
      at += std::min(end - at, kBlankRunPiece);
    }
    if (at < end) folded[length++] = text[at++];
  }
  folded.resize(length);
  return folded;
}

std::u16string WordSegmentation::SBCToDBC(const std::u16string& text) {
  std::u16string folded = text;
  for (char16_t& unit : folded) {
    int code = platform::Cp936Code(unit);
    if (code >= kFullWidthFirst && code <= kFullWidthLast) {
      unit = static_cast<char16_t>(code + kFullWidthToAscii);
    }
  }
  return folded;
}

std::u16string WordSegmentation::ChineseVerify(const std::u16string& text) {
  if (text.empty()) return std::u16string();
  return std::any_of(text.begin(), text.end(), IsDoubleByte) ? u"1" : u"0";
}

std::u16string WordSegmentation::DistillChinese(const std::u16string& text) {
  std::u16string chinese = text;
  for (char16_t& unit : chinese) {
    if (!IsDoubleByte(unit)) unit = u' ';
  }
  return FormatBlank(chinese);
}

}  // namespace lexsplit
