// ShortWordSet: every string of one to four non-ASCII units that the
// dictionary lookup finds, for all 23 word lists at once, laid out so that
// the words starting at one place of a text cost one probe.
//
// A string w counts when the word list of its first character's initial holds
// w directly followed by "," (an entry, or the tail of a longer one). Words
// of two to four units are grouped by their first two units: one open-
// addressing table maps such a pair to whether the pair itself is a word and
// to the sorted list of the third (and fourth) units that continue it into a
// word. One-unit words are a bit set.
//
// Built once from the word-list texts; immutable, so any number of threads
// may read it at once.
#ifndef LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_
#define LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lexsplit {

// The word lists, one per pinyin initial.
inline constexpr size_t kWordListCount = 23;

class ShortWordSet {
 public:
  // The 23 word-list texts by slot (null: an empty slot) and the slot of
  // every unit's initial.
  using WordLists = std::array<const std::u16string*, kWordListCount>;
  using SlotOfUnit = std::vector<uint8_t>;  // 65536 entries

  ShortWordSet(const WordLists& lists, const SlotOfUnit& slot_of_unit);

  // Whether the one unit is a word.
  bool HoldsUnit(char16_t unit) const { return single_units_.test(unit); }

  // The words among the first 2, 3 and 4 units at `text` (at most
  // `available`, which is 2 or more; every unit non-ASCII): bit n is set
  // when the first n units are a word.
  unsigned WordsAt(const char16_t* text, size_t available) const;

  // Starts loading what WordsAt(text, ...) reads first.
  void Prefetch(const char16_t* text) const {
    __builtin_prefetch(&pairs_[Home(PairOf(text))]);
  }

  // The bytes the set holds.
  size_t MemoryBytes() const;

 private:
  // A pair of units; 0 marks a free slot (no unit of a word is 0).
  struct PairSlot {
    uint32_t pair = 0;
    // Bit 0: the pair is a word. The rest: where the pair's continuations
    // start in continuations_ (0: none).
    uint32_t info = 0;
  };

  static uint32_t PairOf(const char16_t* text) { return uint32_t{text[0]} << 16 | text[1]; }
  size_t Home(uint32_t pair) const { return (pair * 0x9E3779B97F4A7C15ull) >> shift_; }

  std::vector<PairSlot> pairs_;
  size_t mask_ = 0;
  int shift_ = 64;
  // For each pair with continuations: their count, then the continuations in
  // ascending order, each the third unit << 16 | the fourth unit (0 for a
  // word of three units). Index 0 is unused.
  std::vector<uint32_t> continuations_;
  std::bitset<65536> single_units_;
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_
