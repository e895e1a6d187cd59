// The revision pass: lays the token list of the word analysis back over the
// fuller text it was distilled from (alignment), then sets digit runs (with a
// following unit) and letter runs apart in the longer pieces (regrouping).
#include "segmentation/text_parts.h"
#include "segmentation/word_segmentation.h"

namespace lexsplit {

std::u16string WordSegmentation::ReviseAnalysis(const std::u16string& original_text,
                                                const std::u16string& text) {
  const BuiltInLists& lists = Lists;

  // Alignment. Every token found at the current place becomes a word of its
  // own; every character passed over is carried over, a stop character as a
  // blank. Characters behind the last token are carried over the same way.
  const std::u16string_view original = original_text;
  std::u16string aligned;
  size_t pos = 0;
  // A character as it is carried over: a stop character becomes a blank.
  auto kept = [&](char16_t unit) { return lists.StopCharacters->Contains(unit) ? u' ' : unit; };
  auto carry = [&](char16_t unit) { aligned.push_back(kept(unit)); };
  ForEachPart(text, u',', [&](std::u16string_view token) {
    if (token.empty()) return;
    for (; pos < original.size(); ++pos) {
      if (original.substr(pos, token.size()) != token) {
        carry(original[pos]);
        continue;
      }
      if (token.size() >= 2) {
        aligned.append(u" ").append(token).append(u" ");
      } else {
        carry(token[0]);
      }
      pos += token.size();
      return;
    }
  });
  for (; pos < original.size(); ++pos) carry(original[pos]);
  aligned = FormatBlank(aligned);

  // Regrouping. Pieces of two or three characters stay whole.
  std::u16string regrouped;
  ForEachPart(aligned, u' ', [&](std::u16string_view w) {
    regrouped.push_back(u' ');
    if (w.size() == 2 || w.size() == 3) {
      regrouped.append(w);
    } else {
      for (size_t p = 0; p < w.size();) {
        size_t k = p + 1;
        if (lists.Digits->Contains(w[p])) {
          while (k < w.size() && lists.Digits->Contains(w[k])) ++k;
          if (k < w.size() && lists.Units->Contains(w[k])) ++k;  // the unit of the number
          regrouped.append(u" ").append(w.substr(p, k - p)).append(u" ");
        } else if (lists.Letters->Contains(w[p])) {
          while (k < w.size() && lists.Letters->Contains(w[k])) ++k;
          regrouped.append(u" ").append(w.substr(p, k - p)).append(u" ");
        } else {
          regrouped.push_back(kept(w[p]));
        }
        p = k;
      }
    }
    regrouped.push_back(u' ');
  });
  return FormatBlank(regrouped);
}

}  // namespace lexsplit
