#include "segmentation/short_word_set.h"

#include <algorithm>
#include <bit>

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

  size_t pair_count = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i == 0 || words[i] >> 32 != words[i - 1] >> 32) ++pair_count;
  }
  // At most half full, so that a probe for an absent pair ends soon.
  const size_t capacity = std::bit_ceil(std::max<size_t>(2 * pair_count, 16));
  pairs_.assign(capacity, PairSlot{});
  mask_ = capacity - 1;
  shift_ = 64 - std::countr_zero(capacity);
  continuations_.assign(1, 0);

  for (size_t first = 0; first < words.size();) {
    const uint32_t pair = static_cast<uint32_t>(words[first] >> 32);
    size_t end = first;
    while (end < words.size() && words[end] >> 32 == pair) ++end;
    PairSlot entry{pair, 0};
    size_t next = first;
    if (static_cast<uint32_t>(words[next]) == 0) {  // sorted first
      entry.info = 1;
      ++next;
    }
    if (next < end) {
      entry.info |= static_cast<uint32_t>(continuations_.size()) << 1;
      continuations_.push_back(static_cast<uint32_t>(end - next));
      for (; next < end; ++next) continuations_.push_back(static_cast<uint32_t>(words[next]));
    }
    size_t slot = Home(pair);
    while (pairs_[slot].pair != 0) slot = (slot + 1) & mask_;
    pairs_[slot] = entry;
    first = end;
  }
  continuations_.shrink_to_fit();
}

unsigned ShortWordSet::WordsAt(const char16_t* text, size_t available) const {
  const uint32_t pair = PairOf(text);
  size_t slot = Home(pair);
  while (pairs_[slot].pair != pair) {
    if (pairs_[slot].pair == 0) return 0;
    slot = (slot + 1) & mask_;
  }
  const uint32_t info = pairs_[slot].info;
  unsigned words = (info & 1) != 0 ? 1u << 2 : 0;
  if (available < 3 || info >> 1 == 0) return words;
  const uint32_t* list = &continuations_[info >> 1];
  const uint32_t* end = list + 1 + list[0];
  const uint32_t third = uint32_t{text[2]} << 16;
  const uint32_t* at = std::lower_bound(list + 1, end, third);
  if (at != end && *at == third) {
    words |= 1u << 3;
    ++at;
  }
  if (available >= 4) {
    const uint32_t fourth = third | text[3];
    at = std::lower_bound(at, end, fourth);
    if (at != end && *at == fourth) words |= 1u << 4;
  }
  return words;
}

size_t ShortWordSet::MemoryBytes() const {
  return sizeof(*this) + pairs_.capacity() * sizeof(PairSlot) +
         continuations_.capacity() * sizeof(uint32_t);
}

}  // namespace lexsplit
