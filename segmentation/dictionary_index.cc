#include "segmentation/dictionary_index.h"

#include <algorithm>
#include <bit>

namespace lexsplit {
namespace {

// The code units of a run of at most four characters in one 64-bit key.
uint64_t Pack(std::u16string_view run) {
  uint64_t key = 0;
  for (char16_t unit : run) key = key << 16 | unit;
  return key;
}

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

}  // namespace

void DictionaryIndex::KeySet::Build(const std::vector<uint64_t>& keys) {
  // At most half full even before duplicates are dropped, so that a probe
  // ends after a step or two.
  size_t capacity = std::bit_ceil(std::max<size_t>(keys.size() * 2, 8));
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  shift_ = 64 - std::countr_zero(capacity);
  for (uint64_t key : keys) {
    if (key == 0) {
      has_zero_ = true;
      continue;
    }
    size_t slot = (key * kMultiplier) >> shift_;
    while (slots_[slot] != 0 && slots_[slot] != key) slot = (slot + 1) & mask_;
    slots_[slot] = key;
  }
}

bool DictionaryIndex::KeySet::Contains(uint64_t key) const {
  if (key == 0) return has_zero_;
  if (slots_.empty()) return false;
  for (size_t slot = (key * kMultiplier) >> shift_;; slot = (slot + 1) & mask_) {
    if (slots_[slot] == key) return true;
    if (slots_[slot] == 0) return false;
  }
}

std::shared_ptr<const DictionaryIndex> DictionaryIndex::Build(std::u16string_view text) {
  std::array<std::vector<uint64_t>, kMaxLength> keys;
  for (size_t comma = text.find(u','); comma != std::u16string_view::npos;
       comma = text.find(u',', comma + 1)) {
    for (size_t length = 1; length <= kMaxLength && length <= comma; ++length) {
      keys[length - 1].push_back(Pack(text.substr(comma - length, length)));
    }
  }
  auto index = std::make_shared<DictionaryIndex>();
  for (size_t i = 0; i < kMaxLength; ++i) index->runs_[i].Build(keys[i]);
  return index;
}

bool DictionaryIndex::Holds(std::u16string_view text, std::u16string_view word) const {
  if (!word.empty() && word.size() <= kMaxLength) {
    return runs_[word.size() - 1].Contains(Pack(word));
  }
  for (size_t at = text.find(word); at != std::u16string_view::npos; at = text.find(word, at + 1)) {
    if (at + word.size() < text.size() && text[at + word.size()] == u',') return true;
  }
  return false;
}

}  // namespace lexsplit
