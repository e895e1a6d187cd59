// Word analysis: the dictionary pass. Cuts each run of Chinese characters
// from left to right into dictionary words of up to four characters, longest
// first, with a look-ahead that gives way to an overlapping word, personal
// names (a surname and the two characters after it) and Chinese numbers with
// their unit. What it cannot place well is left out of the token list.
#include <algorithm>

#include "segmentation/text_parts.h"
#include "segmentation/word_segmentation.h"

namespace lexsplit {
namespace {

// One run of the text, read with the 1-based positions of the rules below;
// reading past its end gives the empty string.
class Run {
 public:
  explicit Run(std::u16string_view text) : text_(text) {}

  size_t size() const { return text_.size(); }
  // The n characters from p on, fewer if the run ends first.
  std::u16string_view Mid(size_t p, size_t n) const {
    return p > text_.size() ? std::u16string_view() : text_.substr(p - 1, n);
  }
  std::u16string_view At(size_t p) const { return Mid(p, 1); }

 private:
  std::u16string_view text_;
};

// Tokens joined with ",".
class TokenList {
 public:
  void Emit(std::u16string_view token) {
    if (!empty_) text_.push_back(u',');
    text_.append(token);
    empty_ = false;
  }
  bool empty() const { return empty_; }
  std::u16string& text() { return text_; }

 private:
  std::u16string text_;
  bool empty_ = true;
};

constexpr size_t kLongestWord = 4;

}  // namespace

std::u16string WordSegmentation::WordAnalysis(const std::u16string& text) {
  const BuiltInLists& lists = Lists;
  TokenList tokens;
  bool last_dropped = false;  // the last position scanned emitted nothing
  ForEachPart(text, u' ', [&](std::u16string_view run) {
    const Run w(run);
    // A lone character emits nothing.
    for (size_t s = 1; w.size() >= 2 && s <= w.size();) {
      auto stop = [&](size_t p) { return lists.StopCharacters->Contains(w.At(p)); };
      size_t advance = 0;  // 0 while nothing is emitted at this position
      auto emit = [&](std::u16string_view token, size_t length) {
        tokens.Emit(token);
        advance = length;
      };
      PrefetchDictionaryWords(w.Mid(s, kLongestWord));
      for (size_t n = std::min(kLongestWord, w.size() - s + 1); n >= 1 && advance == 0; --n) {
        std::u16string_view candidate = w.Mid(s, n);
        if (n == 4) {
          if (IsDictionaryWord(candidate)) emit(candidate, 4);
        } else if (n == 3) {
          if (!IsDictionaryWord(candidate)) continue;
          // Give way to a word that starts at the candidate's last character.
          if (s + 3 <= w.size() && IsDictionaryWord(w.Mid(s + 2, 2))) {
            emit(w.Mid(s, 2), 2);
          } else {
            emit(candidate, 3);
          }
        } else if (n == 2) {
          if (lists.CompoundSurnames->Contains(candidate)) {
            // A compound surname and the two characters after it.
            if (!stop(s + 1) && !stop(s + 2) && !IsDictionaryWord(w.Mid(s + 2, 2))) {
              emit(w.Mid(s, 4), 4);
            }
          } else if (IsDictionaryWord(candidate)) {
            emit(candidate, 2);
          }
        } else if (lists.Numerals->Contains(w.At(s))) {
          // A number: its numerals and the unit after them.
          size_t k = s + 1;
          while (k <= w.size() && lists.Numerals->Contains(w.At(k))) ++k;
          if (lists.Units->Contains(w.At(k))) {
            std::u16string_view number = w.Mid(s, k - s + 1);
            emit(number, number.size());
          }
        } else if (!lists.Surnames->Contains(w.At(s))) {
          emit(w.At(s), 1);
        } else if (!stop(s + 1) && !stop(s + 2) && !IsDictionaryWord(w.Mid(s + 1, 2))) {
          // A surname and the two characters after it.
          emit(w.Mid(s, 3), 3);
        }
      }
      last_dropped = advance == 0;
      s += last_dropped ? 1 : advance;
    }
  });
  if (tokens.empty()) return std::u16string();
  if (last_dropped) tokens.text().push_back(u',');
  return std::move(tokens.text());
}

}  // namespace lexsplit
