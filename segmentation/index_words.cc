// Index words: the filter at the end of the pipeline, which drops duplicates,
// English stop words and one-character words.
#include "segmentation/text_parts.h"
#include "segmentation/word_segmentation.h"

namespace lexsplit {

std::u16string WordSegmentation::CreateIndexWord(const std::u16string& text) {
  // The accepted words joined with single spaces; a word already contained in
  // it (as a whole word or inside one) is a duplicate.
  std::u16string accepted;
  bool last_rejected = false;
  ForEachPart(text, u' ', [&](std::u16string_view word) {
    bool accept = word.size() > 1 && !Lists.StopWords->Contains(word) &&
                  accepted.find(word) == std::u16string::npos;
    if (accept) {
      if (!accepted.empty()) accepted.push_back(u' ');
      accepted.append(word);
    }
    last_rejected = !accept;
  });
  if (last_rejected && !accepted.empty()) accepted.push_back(u' ');
  return accepted;
}

}  // namespace lexsplit
