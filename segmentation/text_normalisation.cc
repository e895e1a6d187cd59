// Text normalisation: punctuation filtering, blank folding, full-width
// folding, the Chinese test and the distilling of Chinese runs. Each is a
// plain walk over the code units; "blank" means exactly the six whitespace
// characters space, tab, line feed, carriage return, form feed and vertical
// tab (not the ideographic space, not the no-break space).
#include <algorithm>

#include "segmentation/blank_folding.h"
#include "segmentation/unit_rules.h"
#include "segmentation/word_segmentation.h"

namespace lexsplit {

std::u16string WordSegmentation::FiltrationPunctuation(const std::u16string& text) {
  std::u16string filtered = text;
  for (char16_t& unit : filtered) unit = FilteredUnit(unit);
  return filtered;
}

std::u16string WordSegmentation::FormatBlank(const std::u16string& text) {
  std::u16string folded = text;
  folded.resize(FoldBlanks(folded.data(), folded.size(), folded.data()));
  return folded;
}

std::u16string WordSegmentation::SBCToDBC(const std::u16string& text) {
  std::u16string folded = text;
  for (char16_t& unit : folded) unit = FullWidthFolded(unit);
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
