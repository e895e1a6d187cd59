// ShortWordSet: every string of one to four non-ASCII units that the
// dictionary lookup finds, for all 23 word lists at once, laid out so that
// the words starting at one place of a text cost one cache line.
//
// A string w counts when the word list of its first character's initial holds
// w directly followed by "," (an entry, or the tail of a longer one). Each
// word of two to four units is one 64-bit key, its units from the high end
// down and zeros for the units it lacks (a word unit is never 0, so keys of
// different lengths differ). The keys live in a hash table of 64-byte lines,
// eight keys a line, and a key's home line is chosen by its first two units
// alone: the words of two, three and four units that start at one place all
// sit in one line, or in the few after it when that line fills up. A bit a
// line, small enough to stay in the nearest caches, says which lines are
// full: a search goes on past those, and all the lines it will read can be
// requested at once. One-unit words are a bit set.
//
// Most places of a text start no word. A bit per hash of a word's first two
// units (a small table that stays in the nearer caches) clears most of those
// places before the hash table is touched.
//
// Built once from the word-list texts, or a view of tables built earlier
// (kept by the segmenter core's image); immutable, so any number of threads
// may read it at once.
#ifndef LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_
#define LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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

  static constexpr size_t kKeysPerLine = 8;
  struct alignas(64) Line {
    uint64_t keys[kKeysPerLine];  // 0: an empty slot
  };
  // The tables of a set, as built.
  struct Tables {
    std::span<const Line> lines;
    std::span<const uint64_t> full;          // bit l % 64 of full[l / 64]: line l is full
    std::span<const uint64_t> pairs;         // bit PairBit(h): the first two units of a key hash to h
    std::span<const uint64_t> single_units;  // bit u: the one unit u is a word
  };

  ShortWordSet(const WordLists& lists, const SlotOfUnit& slot_of_unit);
  // A set that reads `tables`, which must outlive it and pass Fits.
  explicit ShortWordSet(const Tables& tables) : tables_(tables) {}
  ShortWordSet(const ShortWordSet&) = delete;
  ShortWordSet& operator=(const ShortWordSet&) = delete;

  // Whether `tables` have the sizes of a set's tables and a line that is
  // not full (where every search ends).
  static bool Fits(const Tables& tables);
  const Tables& tables() const { return tables_; }

  // Whether the one unit is a word.
  bool HoldsUnit(char16_t unit) const {
    return (tables_.single_units[unit / 64] >> (unit % 64) & 1) != 0;
  }

  // The words at many places of a text at once: for each place i < count,
  // words[i] gets bit n set when the n units at text + i are a word (n is 2,
  // 3 or 4 and at most reach[i], the units of text + i that may belong to
  // one word; a reach below 2 gives 0). Every unit within reach is non-ASCII.
  // The home lines of all places are requested from memory before the first
  // is read, so that their loads overlap.
  void FindWords(const char16_t* text, const uint8_t* reach, size_t count, uint8_t* words) const;

  // The bytes the set holds.
  size_t MemoryBytes() const;

 private:
  // The hash of a word's first two units.
  static uint64_t PairHash(char16_t first, char16_t second) {
    return (uint64_t{first} << 16 | second) * 0x9E3779B97F4A7C15u;
  }
  // The line where the search for a word whose first two units have the
  // hash `hash` begins.
  size_t HomeLine(uint64_t hash) const {
    return static_cast<size_t>(((hash >> 32) * tables_.lines.size()) >> 32);
  }
  // The bit of the pair filter for a pair hash: the high bits of a second
  // multiplicative hash, independent of the home line.
  static constexpr unsigned kPairBits = 21;
  static size_t PairBit(uint64_t hash) { return (hash * 0xC2B2AE3D27D4EB4Fu) >> (64 - kPairBits); }
  bool MayStartWord(uint64_t hash) const {
    const size_t bit = PairBit(hash);
    return (tables_.pairs[bit / 64] >> (bit % 64) & 1) != 0;
  }
  bool IsFull(size_t line) const { return (tables_.full[line / 64] >> (line % 64) & 1) != 0; }
  size_t NextLine(size_t line) const { return line + 1 == tables_.lines.size() ? 0 : line + 1; }
  // Bits 2, 3 and 4 for the keys among `key2`, `key3` and `key4` that the
  // table holds, searching from line `line`.
  unsigned Probe(size_t line, uint64_t key2, uint64_t key3, uint64_t key4) const;

  // The tables of a set built here; empty for a view.
  std::vector<Line> lines_;
  std::vector<uint64_t> full_, pairs_, single_units_;
  Tables tables_;
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_SHORT_WORD_SET_H_
