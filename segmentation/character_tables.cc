// The character tables and the conversion of traditional characters (Big5
// repertoire) into simplified ones (GB2312).
#include "platform/code_page.h"
#include "platform/error.h"
#include "segmentation/word_segmentation.h"

namespace lexsplit {
namespace {

constexpr size_t kTableSlots = 3;  // slot 0 stays empty
constexpr size_t kGb2312Slot = 1;
constexpr size_t kBig5Slot = 2;

}  // namespace

void WordSegmentation::LoadCharacter() {
  CharacterTables.resize(kTableSlots);  // keeps what an earlier load put there
  platform::ApplicationStore& store = Store();
  if (auto gb2312 =
          LoadStoredText<void>(store, "CharacterGB2312", DictionaryFile("charactergb2312.qcd"))) {
    CharacterTables[kGb2312Slot] = gb2312->text;
  }
  if (auto big5 = LoadStoredText<CharacterPositions>(store, "CharacterBig5",
                                                     DictionaryFile("characterbig5.qcd"))) {
    CharacterTables[kBig5Slot] = big5->text;
    Big5Positions = big5->index;
  }
}

std::u16string WordSegmentation::BIG5ToGB2312(const std::u16string& text) {
  std::u16string converted;
  converted.reserve(text.size());
  for (char16_t unit : text) {
    if (platform::Cp936Code(unit) >= 0) {  // single-byte characters are never looked up
      converted.push_back(unit);
      continue;
    }
    if (CharacterTables.size() < kTableSlots) {
      Raise(platform::kSubscriptOutOfRange,
            "Subscript out of range: the character tables are not loaded (Config has not run)");
    }
    uint32_t position = Big5Positions ? Big5Positions->FirstPosition(unit) : 0;
    if (position == 0) {
      converted.push_back(unit);
      continue;
    }
    const auto& gb2312 = CharacterTables[kGb2312Slot];
    if (gb2312 && position <= gb2312->size()) converted.push_back((*gb2312)[position - 1]);
  }
  return converted;
}

}  // namespace lexsplit
