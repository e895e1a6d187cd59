#include "segmentation/short_word_set.h"

#include <algorithm>

namespace lexsplit {
namespace {

// The longest word the set holds.
constexpr size_t kLongest = 4;
// The share of slots in use at most: few lines fill up, so that most
// searches read one line, including those for words that are not there.
constexpr double kLoad = 0.5;

bool IsWordUnit(char16_t unit) { return unit >= 0x80; }

// A word of two to four units as a key.
uint64_t KeyOf(const char16_t* word, size_t length) {
  uint64_t key = 0;
  for (size_t i = 0; i < kLongest; ++i) key = key << 16 | (i < length ? word[i] : 0);
  return key;
}

// A value that no key of the set takes: a third unit of 0 before a fourth.
constexpr uint64_t kNoKey = 1;

constexpr size_t kUnits = 65536;

}  // namespace

ShortWordSet::ShortWordSet(const WordLists& lists, const SlotOfUnit& slot_of_unit)
    : single_units_(kUnits / 64, 0) {
  std::vector<uint64_t> keys;
  for (size_t slot = 0; slot < lists.size(); ++slot) {
    if (lists[slot] == nullptr) continue;
    const std::u16string_view text = *lists[slot];
    for (size_t comma = text.find(u','); comma != std::u16string_view::npos;
         comma = text.find(u',', comma + 1)) {
      for (size_t length = 1;
           length <= kLongest && length <= comma && IsWordUnit(text[comma - length]); ++length) {
        const char16_t* word = text.data() + comma - length;
        if (slot_of_unit[word[0]] != slot) continue;  // looked up in another list
        if (length == 1) {
          single_units_[word[0] / 64] |= uint64_t{1} << (word[0] % 64);
        } else {
          keys.push_back(KeyOf(word, length));
        }
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  // At least one line is never full, so every search ends.
  const size_t line_count =
      static_cast<size_t>(static_cast<double>(keys.size()) / (kKeysPerLine * kLoad)) + 1;
  lines_.assign(line_count, Line{});
  full_.assign((line_count + 63) / 64, 0);
  pairs_.assign((size_t{1} << kPairBits) / 64, 0);
  tables_ = {lines_, full_, pairs_, single_units_};
  for (uint64_t key : keys) {
    const uint64_t hash = PairHash(static_cast<char16_t>(key >> 48), static_cast<char16_t>(key >> 32));
    pairs_[PairBit(hash) / 64] |= uint64_t{1} << (PairBit(hash) % 64);
    size_t line = HomeLine(hash);
    for (;;) {
      uint64_t* slots = lines_[line].keys;
      uint64_t* free = std::find(slots, slots + kKeysPerLine, uint64_t{0});
      if (free != slots + kKeysPerLine) {
        *free = key;
        if (free + 1 == slots + kKeysPerLine) full_[line / 64] |= uint64_t{1} << (line % 64);
        break;
      }
      line = NextLine(line);
    }
  }
}

unsigned ShortWordSet::Probe(size_t line, uint64_t key2, uint64_t key3, uint64_t key4) const {
  unsigned words = 0;
  for (;;) {
    const uint64_t* slots = tables_.lines[line].keys;
    for (size_t i = 0; i < kKeysPerLine; ++i) {
      const uint64_t key = slots[i];
      words |= (key == key2 ? 1u << 2 : 0) | (key == key3 ? 1u << 3 : 0) |
               (key == key4 ? 1u << 4 : 0);
    }
    if (!IsFull(line)) return words;
    line = NextLine(line);
  }
}

void ShortWordSet::FindWords(const char16_t* text, const uint8_t* reach, size_t count,
                             uint8_t* words) const {
  constexpr size_t kBatch = 32;
  uint8_t places[kBatch];  // the places of the batch that may start a word
  uint32_t homes[kBatch];  // their home lines
  for (size_t first = 0; first < count; first += kBatch) {
    const size_t size = std::min(kBatch, count - first);
    const char16_t* at = text + first;
    const uint8_t* within = reach + first;
    uint8_t* found = words + first;
    // Which places the pair filter lets through, without a branch on its
    // answer (which is hard to predict).
    size_t candidates = 0;
    for (size_t i = 0; i < size; ++i) {
      found[i] = 0;
      const bool reaches = within[i] >= 2;
      const uint64_t hash = PairHash(at[i], reaches ? at[i + 1] : 0);
      places[candidates] = static_cast<uint8_t>(i);
      homes[candidates] = static_cast<uint32_t>(HomeLine(hash));
      candidates += (reaches & MayStartWord(hash)) ? 1 : 0;
    }
    for (size_t c = 0; c < candidates; ++c) {
      // The lines after a full one too: the search goes on there.
      for (size_t line = homes[c];; line = NextLine(line)) {
        __builtin_prefetch(&tables_.lines[line]);
        if (!IsFull(line)) break;
      }
    }
    for (size_t c = 0; c < candidates; ++c) {
      const size_t i = places[c];
      const uint64_t key2 = KeyOf(at + i, 2);
      const uint64_t key3 = within[i] >= 3 ? KeyOf(at + i, 3) : kNoKey;
      const uint64_t key4 = within[i] >= 4 ? KeyOf(at + i, 4) : kNoKey;
      found[i] = static_cast<uint8_t>(Probe(homes[c], key2, key3, key4));
    }
  }
}

bool ShortWordSet::Fits(const Tables& tables) {
  const size_t lines = tables.lines.size();
  if (lines == 0 || tables.full.size() != (lines + 63) / 64 ||
      tables.pairs.size() != (size_t{1} << kPairBits) / 64 ||
      tables.single_units.size() != kUnits / 64) {
    return false;
  }
  for (size_t line = 0; line < lines; ++line) {
    if ((tables.full[line / 64] >> (line % 64) & 1) == 0) return true;
  }
  return false;
}

size_t ShortWordSet::MemoryBytes() const {
  return sizeof(*this) + tables_.lines.size_bytes() + tables_.full.size_bytes() +
         tables_.pairs.size_bytes() + tables_.single_units.size_bytes();
}

}  // namespace lexsplit
