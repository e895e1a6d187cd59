/*
 * Builds, per word list text, four open-addressing hash sets of the packed runs of one to four
 * non-ASCII units that end just before a comma. Holds answers from the set of the word's length,
 * or by scanning the text for any other word. Each KeySet probes linearly from a slot picked by
 * the top bits of the key times a fixed multiplier. Build must run before Contains or Prefetch.
 */
#include "segmentation/dictionary_index.h"

#include <algorithm>
#include <bit>

namespace lexsplit {
namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

bool IsIndexedUnit(char16_t unit) { return unit >= 0x80; }

// Whether the index answers for `word`.
bool IsIndexed(std::u16string_view word) {
  return !word.empty() && word.size() <= DictionaryIndex::kMaxLength &&
         std::all_of(word.begin(), word.end(), IsIndexedUnit);
}

// The code units of a run of at most four characters in one 64-bit key.
uint64_t Pack(std::u16string_view run) {
  uint64_t key = 0;
  // Indexed units are at least 0x80, so a packed key is never 0, the free-slot marker. Units
  // 0x0100 and 0x0234 pack to 0x01000234. Runs of different lengths go to different sets, so their
  // leading zeros never collide.
  for (char16_t unit : run) key = key << 16 | unit;
  return key;
}

}  // namespace

void DictionaryIndex::KeySet::Allocate(size_t key_count) {
  // At most two thirds full, so that a probe ends within a cache line or two.
  size_t capacity = std::bit_ceil(std::max<size_t>(key_count + key_count / 2, 8));
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  shift_ = 64 - std::countr_zero(capacity);
}

void DictionaryIndex::KeySet::Insert(uint64_t key) {
  size_t slot = (key * kMultiplier) >> shift_;
  while (slots_[slot] != 0 && slots_[slot] != key) slot = (slot + 1) & mask_;
  slots_[slot] = key;
}

void DictionaryIndex::KeySet::Build(const std::vector<uint64_t>& keys) {
  Allocate(keys.size());
  for (uint64_t key : keys) Insert(key);
  // Duplicates are common (many entries share their last characters): shrink
  // the table to what the distinct keys need.
  size_t distinct = slots_.size() - std::count(slots_.begin(), slots_.end(), 0);
  if (distinct + distinct / 2 < slots_.size() / 2) {
    // Moved out first, because Allocate reassigns slots_.
    std::vector<uint64_t> filled = std::move(slots_);
    Allocate(distinct);
    for (uint64_t key : filled) {
      if (key != 0) Insert(key);
    }
  }
}

bool DictionaryIndex::KeySet::Contains(uint64_t key) const {
  for (size_t slot = (key * kMultiplier) >> shift_;; slot = (slot + 1) & mask_) {
    if (slots_[slot] == key) return true;
    if (slots_[slot] == 0) return false;
  }
}

void DictionaryIndex::KeySet::Prefetch(uint64_t key) const {
  __builtin_prefetch(&slots_[(key * kMultiplier) >> shift_]);
}

std::shared_ptr<const DictionaryIndex> DictionaryIndex::Build(std::u16string_view text) {
  std::array<std::vector<uint64_t>, kMaxLength> keys;
  for (size_t comma = text.find(u','); comma != std::u16string_view::npos;
       comma = text.find(u',', comma + 1)) {
    // Runs end at the comma and grow backwards, stopping at the text start, at an ASCII unit or
    // after four. For "xPQ," with P and Q non-ASCII, the comma yields Q and PQ.
    for (size_t length = 1;
         length <= kMaxLength && length <= comma && IsIndexedUnit(text[comma - length]); ++length) {
      keys[length - 1].push_back(Pack(text.substr(comma - length, length)));
    }
  }
  auto index = std::make_shared<DictionaryIndex>();
  for (size_t i = 0; i < kMaxLength; ++i) index->runs_[i].Build(keys[i]);
  return index;
}

bool DictionaryIndex::Holds(std::u16string_view text, std::u16string_view word) const {
  if (IsIndexed(word)) return runs_[word.size() - 1].Contains(Pack(word));
  for (size_t at = text.find(word); at != std::u16string_view::npos; at = text.find(word, at + 1)) {
    // An occurrence at the very end of the text has no comma after it and does not count.
    if (at + word.size() < text.size() && text[at + word.size()] == u',') return true;
  }
  return false;
}

void DictionaryIndex::Prefetch(std::u16string_view word) const {
  // Starts at two characters, so single-character lookups are not prefetched; stops at the first
  // prefix the index does not answer for.
  for (size_t length = 2; length <= word.size() && IsIndexed(word.substr(0, length)); ++length) {
    runs_[length - 1].Prefetch(Pack(word.substr(0, length)));
  }
}

}  // namespace lexsplit
