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

  first_units_.assign(65537, 0);
  continuations_.assign(1, 0);
  for (size_t first = 0; first < words.size();) {
    const uint32_t pair = static_cast<uint32_t>(words[first] >> 32);
    size_t end = first;
    while (end < words.size() && words[end] >> 32 == pair) ++end;
    uint32_t info = 0;
    size_t next = first;
    if (static_cast<uint32_t>(words[next]) == 0) {  // sorted first
      info = 1;
      ++next;
    }
    if (next < end) {
      info |= static_cast<uint32_t>(continuations_.size()) << 1;
      continuations_.push_back(static_cast<uint32_t>(end - next));
      for (; next < end; ++next) continuations_.push_back(static_cast<uint32_t>(words[next]));
    }
    ++first_units_[(pair >> 16) + 1];
    second_units_.push_back(static_cast<char16_t>(pair));
    pair_info_.push_back(info);
    first = end;
  }
  for (size_t unit = 1; unit < first_units_.size(); ++unit) {
    first_units_[unit] += first_units_[unit - 1];
  }
  second_units_.shrink_to_fit();
  pair_info_.shrink_to_fit();
  continuations_.shrink_to_fit();
}

void ShortWordSet::PrefetchPairs(char16_t first) const {
  // The cache lines the search reads first: all of a short array, the
  // middle ones of a long one.
  constexpr size_t kLine = 64 / sizeof(char16_t);
  constexpr size_t kLines = 4;
  const uint32_t begin = first_units_[first];
  const uint32_t end = first_units_[first + 1];
  const char16_t* from = second_units_.data() + begin;
  if (end - begin > kLines * kLine) from += (end - begin - kLines * kLine) / 2;
  const char16_t* to = std::min(from + kLines * kLine, second_units_.data() + end);
  for (; from < to; from += kLine) __builtin_prefetch(from);
}

uint32_t ShortWordSet::PairAt(const char16_t* text) const {
  const uint32_t begin = first_units_[text[0]];
  size_t count = first_units_[text[0] + 1] - begin;
  if (count == 0) return kNoPair;
  // A search without branches: the loads of many places overlap.
  const char16_t second = text[1];
  const char16_t* at = second_units_.data() + begin;
  while (count > 1) {
    const size_t half = count / 2;
    at = at[half] <= second ? at + half : at;
    count -= half;
  }
  return *at == second ? static_cast<uint32_t>(at - second_units_.data()) : kNoPair;
}

unsigned ShortWordSet::LongerWordsAt(const char16_t* text, size_t reach,
                                     const uint32_t* list) const {
  const uint32_t* end = list + 1 + list[0];
  const uint32_t third = uint32_t{text[2]} << 16;
  const uint32_t* found = std::lower_bound(list + 1, end, third);
  unsigned words = 0;
  if (found != end && *found == third) {
    words |= 1u << 3;
    ++found;
  }
  if (reach >= 4) {
    const uint32_t fourth = third | text[3];
    found = std::lower_bound(found, end, fourth);
    if (found != end && *found == fourth) words |= 1u << 4;
  }
  return words;
}

void ShortWordSet::FindWords(const char16_t* text, const uint8_t* reach, size_t count,
                             uint8_t* words) const {
  constexpr size_t kBatch = 32;
  uint32_t found[kBatch];  // a pair's index, then where its continuations start
  for (size_t first = 0; first < count; first += kBatch) {
    const size_t size = std::min(kBatch, count - first);
    const char16_t* at = text + first;
    for (size_t i = 0; i < size; ++i) {
      if (reach[first + i] >= 2) PrefetchPairs(at[i]);
    }
    for (size_t i = 0; i < size; ++i) {
      found[i] = reach[first + i] >= 2 ? PairAt(at + i) : kNoPair;
      if (found[i] != kNoPair) __builtin_prefetch(&pair_info_[found[i]]);
    }
    for (size_t i = 0; i < size; ++i) {
      words[first + i] = 0;
      if (found[i] == kNoPair) continue;
      const uint32_t info = pair_info_[found[i]];
      words[first + i] = (info & 1) != 0 ? uint8_t{1} << 2 : 0;
      found[i] = reach[first + i] >= 3 ? info >> 1 : 0;
      if (found[i] != 0) __builtin_prefetch(&continuations_[found[i]]);
    }
    for (size_t i = 0; i < size; ++i) {
      if (found[i] != kNoPair && found[i] != 0) {
        words[first + i] |= static_cast<uint8_t>(LongerWordsAt(at + i, reach[first + i], &continuations_[found[i]]));
      }
    }
  }
}

size_t ShortWordSet::MemoryBytes() const {
  return sizeof(*this) + first_units_.capacity() * sizeof(uint32_t) +
         second_units_.capacity() * sizeof(char16_t) + pair_info_.capacity() * sizeof(uint32_t) +
         continuations_.capacity() * sizeof(uint32_t);
}

}  // namespace lexsplit
