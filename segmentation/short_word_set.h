// ShortWordSet: every string of one to four non-ASCII units that the
// dictionary lookup finds, for all 23 word lists at once, laid out so that
// the words starting at one place of a text cost one probe.
//
// A string w counts when the word list of its first character's initial holds
// w directly followed by "," (an entry, or the tail of a longer one). Words
// of two to four units are grouped by their first two units. The pairs are
// sorted, and held as their second units only, in one array per first unit
// (found through an offset table of all 65536 units), so that the part of
// the set a text's every place reads is small enough to stay in the cache.
// Beside each pair: whether the pair itself is a word, and the sorted list
// of the third (and fourth) units that continue it into a word. One-unit
// words are a bit set.
//
// Built once from the word-list texts; immutable, so any number of threads
// may read it at once.
#ifndef LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_
#define LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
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

  // The words at many places of a text at once: for each place i < count,
  // words[i] gets bit n set when the n units at text + i are a word (n is 2,
  // 3 or 4 and at most reach[i], the units of text + i that may belong to
  // one word; a reach below 2 gives 0). Every unit within reach is non-ASCII.
  // The places are looked up side by side, level by level, so that what each
  // level reads from memory loads for all places together.
  void FindWords(const char16_t* text, const uint8_t* reach, size_t count, uint8_t* words) const;

  // The bytes the set holds.
  size_t MemoryBytes() const;

 private:
  static uint32_t PairOf(const char16_t* text) { return uint32_t{text[0]} << 16 | text[1]; }
  static constexpr uint32_t kNoPair = std::numeric_limits<uint32_t>::max();

  // Starts loading the second units of the pairs that begin with `first`.
  void PrefetchPairs(char16_t first) const;
  // The index of the pair that begins `text`, or kNoPair.
  uint32_t PairAt(const char16_t* text) const;
  // The words of three and four units at `text` (bits 3 and 4) among the
  // continuations of its pair that start at `list`.
  unsigned LongerWordsAt(const char16_t* text, size_t reach, const uint32_t* list) const;

  // The pairs whose first unit is u are pairs [first_units_[u],
  // first_units_[u + 1]) (65537 entries).
  std::vector<uint32_t> first_units_;
  // The second unit of each pair, ascending for each first unit.
  std::vector<char16_t> second_units_;
  // For each pair: bit 0, the pair is a word; the rest, where the pair's
  // continuations start in continuations_ (0: none).
  std::vector<uint32_t> pair_info_;
  // For each pair with continuations: their count, then the continuations in
  // ascending order, each the third unit << 16 | the fourth unit (0 for a
  // word of three units). Index 0 is unused.
  std::vector<uint32_t> continuations_;
  std::bitset<65536> single_units_;
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_
