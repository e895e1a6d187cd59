// ShortWordSet: every string of one to four non-ASCII units that the
// dictionary lookup finds, for all 23 word lists at once, laid out so that
// the words starting at one place of a text cost one probe.
//
// A string w counts when the word list of its first character's initial holds
// w directly followed by "," (an entry, or the tail of a longer one). Words
// of two to four units are grouped by their first two units. The pairs are
// sorted, and held in one array per first unit (found through a table of all
// 65536 units) as one 32-bit entry each: the second unit, whether the pair
// itself is a word, and where the pair's continuations (its third and fourth
// units, sorted) end, counted from the first unit's first continuation. So
// a place of a text costs a search in a few cache lines and one load of the
// continuations, when there are any. One-unit words are a bit set.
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
#include <utility>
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

  // Starts loading the entries of the pairs that begin with `first`.
  void PrefetchPairs(char16_t first) const;
  // The index of the pair that begins `text`, or kNoPair.
  uint32_t PairAt(const char16_t* text) const;
  // The continuations of pair `pair`, whose first unit is `first`:
  // [*begin, *end) in continuations_.
  void ContinuationsOf(char16_t first, uint32_t pair, uint32_t* begin, uint32_t* end) const;
  // Where the continuations of pair `pair` end, counted from those of its
  // first unit.
  uint32_t ContinuationsEnd(uint32_t pair) const;
  // The words of three and four units at `text` (bits 3 and 4) among the
  // continuations [begin, end) of its pair.
  unsigned LongerWordsAt(const char16_t* text, size_t reach, uint32_t begin, uint32_t end) const;

  // A pair entry: the second unit << 16 | kPairIsWord | the continuations'
  // end; kEndEscape for an end found in far_ends_.
  static constexpr uint32_t kPairIsWord = 1u << 15;
  static constexpr uint32_t kEndMask = kPairIsWord - 1;
  static constexpr uint32_t kEndEscape = kEndMask;

  struct FirstUnit {
    uint32_t pairs;          // the first of its entries in pairs_
    uint32_t continuations;  // the first of its continuations
  };
  // 65537 entries: the pairs whose first unit is u are pairs_[first_units_[u].pairs,
  // first_units_[u + 1].pairs).
  std::vector<FirstUnit> first_units_;
  // The pair entries, ascending by second unit for each first unit.
  std::vector<uint32_t> pairs_;
  // The continuations of every pair in the order of the pairs, each the
  // third unit << 16 | the fourth unit (0 for a word of three units),
  // ascending for each pair.
  std::vector<uint32_t> continuations_;
  // The pair and its continuations' end (from its first unit's) for the
  // entries whose end does not fit beside the second unit, by pair.
  std::vector<std::pair<uint32_t, uint32_t>> far_ends_;
  std::bitset<65536> single_units_;
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_
