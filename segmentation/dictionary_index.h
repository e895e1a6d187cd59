// DictionaryIndex: answers in constant time whether a word list text holds a
// string directly followed by ",", for strings of one to four characters.
//
// The index holds every run of one to four characters that stands directly
// before a comma of the text, so for such a string it gives exactly the
// answer of the substring search, whatever the text holds (line breaks,
// blanks, other commas). It is built once per text, is immutable and may be
// shared by any number of threads; the application store keeps it beside the
// text it was built from.
#ifndef LEXSPLIT_SEGMENTATION_DICTIONARY_INDEX_H_
#define LEXSPLIT_SEGMENTATION_DICTIONARY_INDEX_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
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
  // followed by ",". Strings outside the indexed lengths are searched for.
  bool Holds(std::u16string_view text, std::u16string_view word) const;

 private:
  // An open-addressing set of the packed code units of equally long runs.
  class KeySet {
   public:
    void Build(const std::vector<uint64_t>& keys);
    bool Contains(uint64_t key) const;

   private:
    std::vector<uint64_t> slots_;  // 0 marks a free slot
    uint64_t mask_ = 0;
    int shift_ = 64;
    bool has_zero_ = false;  // the key 0 (a run of NUL characters)
  };

  std::array<KeySet, kMaxLength> runs_;  // runs_[n - 1]: runs of n characters
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_DICTIONARY_INDEX_H_
