// The dictionary store: 23 word lists, one per pinyin initial, read through
// the application store, and the dictionary lookup.
#include <array>
#include <string>

#include "platform/error.h"
#include "platform/pinyin_ranges.h"
#include "segmentation/unit_rules.h"
#include "segmentation/word_segmentation.h"

namespace lexsplit {
namespace {

constexpr int32_t kInitialCount = kWordListCount;  // the letters of platform::kPinyinLetters
constexpr size_t kWordListSlots = 27;  // slots 23..26 stay empty

}  // namespace

// Drops any built core first. A slot takes a new text only when its file loads, so a failed load
// keeps the earlier text.
void WordSegmentation::LoadDictionary() {
  Core.reset();
  WordLists.resize(kWordListSlots);  // keeps what an earlier load put there
  platform::ApplicationStore& store = Store();
  FileBuffer buffer;
  for (int32_t slot = 0; slot < kInitialCount; ++slot) {
    std::string file = std::string("wordlist") + platform::kPinyinLetters[slot] + ".qwd";
    auto loaded = LoadStoredText(store, "Dictionary" + std::to_string(slot), DictionaryFile(file),
                                 [this] { return Image(); }, static_cast<size_t>(slot), buffer);
    if (loaded) {
      // The index is reset with each new text, since one built from the earlier text would give
      // wrong answers; WordListIndex rebuilds it on the next lookup.
      WordLists[slot] = {loaded->text, nullptr};
      FileDigests[slot] = loaded->digest;
    }
  }
}

// Built on the first lookup of a slot and shared through the application store under the text's
// store name; a slot without text gives null.
const DictionaryIndex* WordSegmentation::WordListIndex(size_t slot) {
  IndexedText<DictionaryIndex>& list = WordLists[slot];
  if (!list.index && list.text) {
    list.index =
        SharedIndex<DictionaryIndex>(Application.get(), "Dictionary" + std::to_string(slot), list.text);
  }
  return list.index.get();
}

int32_t WordListSlotOf(std::u16string_view pinyin) {
  // The slot of each upper-case letter; 0 for I, U and V, which have none.
  static constexpr auto kSlotOfLetter = [] {
    std::array<int32_t, 26> slots{};
    for (int32_t slot = 0; slot < kInitialCount; ++slot) {
      slots[platform::kPinyinLetters[slot] - 'A'] = slot;
    }
    return slots;
  }();
  // Lower-case letters, empty or longer strings and letters without a list all map to slot 0, so
  // their words are looked up in list 0.
  if (pinyin.size() != 1 || pinyin[0] < u'A' || pinyin[0] > u'Z') return 0;
  return kSlotOfLetter[pinyin[0] - u'A'];
}

int32_t WordSegmentation::GetDictionaryID(const std::u16string& pinyin) {
  return WordListSlotOf(pinyin);
}

bool WordSegmentation::IsDictionaryWord(std::u16string_view word) {
  size_t slot = GetDictionaryID(GetPinYin(std::u16string(word.substr(0, 1))));
  // WordListSlotOf gives slots below kWordListCount, so this raises only while WordLists has not
  // yet been resized by LoadDictionary.
  if (slot >= WordLists.size()) {
    Raise(platform::kSubscriptOutOfRange,
          "Subscript out of range: the word lists are not loaded (Config has not run)");
  }
  const DictionaryIndex* index = WordListIndex(slot);
  return index != nullptr && index->Holds(*WordLists[slot].text, word);
}

void WordSegmentation::PrefetchDictionaryWords(std::u16string_view words) {
  if (words.empty()) return;
  size_t slot = GetDictionaryID(GetPinYin(std::u16string(words.substr(0, 1))));
  // Does nothing where IsDictionaryWord would raise, since a prefetch changes no answer.
  if (slot >= WordLists.size()) return;
  if (const DictionaryIndex* index = WordListIndex(slot)) index->Prefetch(words);
}

}  // namespace lexsplit
