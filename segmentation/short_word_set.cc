#include "segmentation/short_word_set.h"

#include <algorithm>

namespace lexsplit {
namespace {

// The longest word the set holds.
constexpr size_t kLongest = 4;

bool IsWordUnit(char16_t unit) { return unit >= 0x80; }

}  // namespace

ShortWordSet::ShortWordSet(const WordLists& lists, const SlotOfUnit& slot_of_unit) {
  // Every word of two to four units as its pair << 32 | its continuation
  // (0 for the pair itself).
  std::vector<uint64_t> words;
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
          single_units_.set(word[0]);
          continue;
        }
        uint64_t continuation = length == 2 ? 0 : uint32_t{word[2]} << 16 | (length == 4 ? word[3] : 0);
        words.push_back(uint64_t{PairOf(word)} << 32 | continuation);
      }
    }
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());

  first_units_.assign(65537, FirstUnit{0, 0});
  for (size_t first = 0; first < words.size();) {
    const uint32_t pair = static_cast<uint32_t>(words[first] >> 32);
    const size_t unit = pair >> 16;
    if (first_units_[unit + 1].pairs == 0) {  // the unit's first pair
      first_units_[unit].continuations = static_cast<uint32_t>(continuations_.size());
    }
    size_t end = first;
    while (end < words.size() && words[end] >> 32 == pair) ++end;
    uint32_t entry = (pair & 0xFFFF) << 16;
    size_t next = first;
    if (static_cast<uint32_t>(words[next]) == 0) {  // sorted first
      entry |= kPairIsWord;
      ++next;
    }
    for (; next < end; ++next) continuations_.push_back(static_cast<uint32_t>(words[next]));
    const uint32_t ends_at =
        static_cast<uint32_t>(continuations_.size()) - first_units_[unit].continuations;
    if (ends_at < kEndEscape) {
      entry |= ends_at;
    } else {
      entry |= kEndEscape;
      far_ends_.emplace_back(static_cast<uint32_t>(pairs_.size()), ends_at);
    }
    ++first_units_[unit + 1].pairs;
    pairs_.push_back(entry);
    first = end;
  }
  // Counts of pairs to where each unit's pairs start; a unit without pairs
  // has no continuations either.
  for (size_t unit = 1; unit < first_units_.size(); ++unit) {
    first_units_[unit].pairs += first_units_[unit - 1].pairs;
  }
  pairs_.shrink_to_fit();
  continuations_.shrink_to_fit();
  far_ends_.shrink_to_fit();
}

void ShortWordSet::PrefetchPairs(char16_t first) const {
  // The cache lines the search reads first: all of a short array, the
  // middle ones of a long one.
  constexpr size_t kLine = 64 / sizeof(uint32_t);
  constexpr size_t kLines = 4;
  const uint32_t begin = first_units_[first].pairs;
  const uint32_t end = first_units_[first + 1].pairs;
  const uint32_t* from = pairs_.data() + begin;
  if (end - begin > kLines * kLine) from += (end - begin - kLines * kLine) / 2;
  const uint32_t* to = std::min(from + kLines * kLine, pairs_.data() + end);
  for (; from < to; from += kLine) __builtin_prefetch(from);
}

uint32_t ShortWordSet::PairAt(const char16_t* text) const {
  const uint32_t begin = first_units_[text[0]].pairs;
  size_t count = first_units_[text[0] + 1].pairs - begin;
  if (count == 0) return kNoPair;
  // A search without branches: the loads of many places overlap.
  const uint32_t second = text[1];
  const uint32_t* at = pairs_.data() + begin;
  while (count > 1) {
    const size_t half = count / 2;
    at = at[half] >> 16 <= second ? at + half : at;
    count -= half;
  }
  return *at >> 16 == second ? static_cast<uint32_t>(at - pairs_.data()) : kNoPair;
}

uint32_t ShortWordSet::ContinuationsEnd(uint32_t pair) const {
  const uint32_t end = pairs_[pair] & kEndMask;
  if (end != kEndEscape) return end;
  return std::lower_bound(far_ends_.begin(), far_ends_.end(), std::make_pair(pair, uint32_t{0}))
      ->second;
}

void ShortWordSet::ContinuationsOf(char16_t first, uint32_t pair, uint32_t* begin,
                                   uint32_t* end) const {
  const FirstUnit& unit = first_units_[first];
  *begin = unit.continuations + (pair == unit.pairs ? 0 : ContinuationsEnd(pair - 1));
  *end = unit.continuations + ContinuationsEnd(pair);
}

unsigned ShortWordSet::LongerWordsAt(const char16_t* text, size_t reach, uint32_t begin,
                                     uint32_t end) const {
  const uint32_t* last = continuations_.data() + end;
  const uint32_t third = uint32_t{text[2]} << 16;
  const uint32_t* found = std::lower_bound(continuations_.data() + begin, last, third);
  unsigned words = 0;
  if (found != last && *found == third) {
    words |= 1u << 3;
    ++found;
  }
  if (reach >= 4) {
    const uint32_t fourth = third | text[3];
    found = std::lower_bound(found, last, fourth);
    if (found != last && *found == fourth) words |= 1u << 4;
  }
  return words;
}

void ShortWordSet::FindWords(const char16_t* text, const uint8_t* reach, size_t count,
                             uint8_t* words) const {
  constexpr size_t kBatch = 32;
  uint32_t found[kBatch];  // a pair's index
  uint32_t begins[kBatch];  // where its continuations start and end
  uint32_t ends[kBatch];
  for (size_t first = 0; first < count; first += kBatch) {
    const size_t size = std::min(kBatch, count - first);
    const char16_t* at = text + first;
    for (size_t i = 0; i < size; ++i) {
      if (reach[first + i] >= 2) PrefetchPairs(at[i]);
    }
    for (size_t i = 0; i < size; ++i) {
      found[i] = reach[first + i] >= 2 ? PairAt(at + i) : kNoPair;
      words[first + i] = 0;
      begins[i] = ends[i] = 0;
      if (found[i] == kNoPair) continue;
      words[first + i] = (pairs_[found[i]] & kPairIsWord) != 0 ? uint8_t{1} << 2 : 0;
      if (reach[first + i] < 3) continue;
      ContinuationsOf(at[i], found[i], &begins[i], &ends[i]);
      if (begins[i] != ends[i]) __builtin_prefetch(&continuations_[begins[i]]);
    }
    for (size_t i = 0; i < size; ++i) {
      if (begins[i] != ends[i]) {
        words[first + i] |=
            static_cast<uint8_t>(LongerWordsAt(at + i, reach[first + i], begins[i], ends[i]));
      }
    }
  }
}

size_t ShortWordSet::MemoryBytes() const {
  return sizeof(*this) + first_units_.capacity() * sizeof(FirstUnit) +
         pairs_.capacity() * sizeof(uint32_t) + continuations_.capacity() * sizeof(uint32_t) +
         far_ends_.capacity() * sizeof(far_ends_[0]);
}

}  // namespace lexsplit
