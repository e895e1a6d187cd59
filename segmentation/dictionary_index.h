// DictionaryIndex: answers in constant time whether a word list text holds a
// string directly followed by ",", as the dictionary lookup asks for words
// of one to four Chinese characters.
//
// The index holds every run of one to four non-ASCII characters that stands
// directly before a comma of the text. A string of that kind is answered from
// it; any other string (longer, empty, or holding an ASCII character, which
// the analysis of Chinese runs never asks for) is searched for in the text.
// Either way the answer is exactly that of the substring search, whatever the
// text holds. The index is built once per text, is immutable and may be
// shared by any number of threads; the application store keeps it beside the
// text it was built from.
#ifndef LEXSPLIT_SEGMENTATION_DICTIONARY_INDEX_H_
#define LEXSPLIT_SEGMENTATION_DICTIONARY_INDEX_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/application_store.h"

namespace lexsplit {

class DictionaryIndex : public platform::ApplicationStore::Companion {
 public:
  // The longest string the index answers for.
  static constexpr size_t kMaxLength = 4;

  static std::shared_ptr<const DictionaryIndex> Build(std::u16string_view text);

  // Whether `text` (the text the index was built from) holds `word` directly
  // followed by ",".
  bool Holds(std::u16string_view text, std::u16string_view word) const;

  // Starts loading what Holds needs for the leading parts of `word` of two to
  // four characters, so that the lookups of one place wait for memory
  // together. Changes nothing that Holds answers.
  void Prefetch(std::u16string_view word) const;

 private:
  // An open-addressing set of the packed code units of equally long runs;
  // the key 0 never occurs (every unit is non-ASCII).
  class KeySet {
   public:
    void Build(const std::vector<uint64_t>& keys);
    bool Contains(uint64_t key) const;
    void Prefetch(uint64_t key) const;

   private:
    void Allocate(size_t key_count);
    void Insert(uint64_t key);

    std::vector<uint64_t> slots_;  // 0 marks a free slot
    uint64_t mask_ = 0;
    int shift_ = 64;
  };

  std::array<KeySet, kMaxLength> runs_;  // runs_[n - 1]: runs of n characters
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_DICTIONARY_INDEX_H_
