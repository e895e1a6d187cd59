// The character tables and the conversion of traditional characters (Big5
// repertoire) into simplified ones (GB2312).
#include "platform/error.h"
#include "segmentation/unit_rules.h"
#include "segmentation/word_segmentation.h"

namespace lexsplit {
// Drops any built core first, since it was built from these tables. A table replaces its slot only
// when it loads, so a failed load keeps the earlier text and, for Big5, the earlier positions.
void WordSegmentation::LoadCharacter() {
  Core.reset();
  CharacterTables.resize(kTableSlots);  // keeps what an earlier load put there
  platform::ApplicationStore& store = Store();
  auto image = [this] { return Image(); };
  FileBuffer buffer;
  if (auto gb2312 = LoadStoredText(store, "CharacterGB2312", DictionaryFile("charactergb2312.qcd"),
                                   image, kGb2312Source, buffer)) {
    CharacterTables[kGb2312Slot] = gb2312->text;
    FileDigests[kGb2312Source] = gb2312->digest;
  }
  if (auto big5 = LoadStoredText(store, "CharacterBig5", DictionaryFile("characterbig5.qcd"), image,
                                 kBig5Source, buffer)) {
    CharacterTables[kBig5Slot] = big5->text;
    FileDigests[kBig5Source] = big5->digest;
    // Keyed by the same store name as the text.
    Big5Positions = SharedIndex<CharacterPositions>(&store, "CharacterBig5", big5->text);
  }
}

// A double-byte unit for which SimplifiedUnit gives nothing is dropped, so the result can be
// shorter than the input.
std::u16string WordSegmentation::BIG5ToGB2312(const std::u16string& text) {
  std::u16string converted;
  converted.reserve(text.size());
  for (char16_t unit : text) {
    if (!IsDoubleByte(unit)) {  // single-byte characters are never looked up
      converted.push_back(unit);
      continue;
    }
    // Checked per double-byte unit, so text made only of single-byte units converts even before
    // the tables are loaded.
    if (CharacterTables.size() < kTableSlots) {
      Raise(platform::kSubscriptOutOfRange,
            "Subscript out of range: the character tables are not loaded (Config has not run)");
    }
    if (auto simplified =
            SimplifiedUnit(unit, Big5Positions.get(), CharacterTables[kGb2312Slot].get())) {
      converted.push_back(*simplified);
    }
  }
  return converted;
}

}  // namespace lexsplit
