// The pinyin initial of a character, from its place in the GB2312 code table.
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/pinyin_ranges.h"
#include "segmentation/unit_rules.h"
#include "segmentation/word_segmentation.h"

namespace lexsplit {

char PinyinInitialOf(char16_t unit) {
  // The signed code plus 65536: a double-byte character's unsigned code, and
  // 65536 or more for a single-byte one, which has no initial.
  char letter = platform::PinyinRangeLetter(platform::Cp936Code(unit) + 65536);
  return letter == '@' ? '\0' : letter;
}

std::u16string WordSegmentation::GetPinYin(const std::u16string& character) {
  if (character.empty()) {
    Raise(platform::kInvalidArgument,
          "Invalid procedure call or argument: GetPinYin needs a character");
  }
  char letter = PinyinInitialOf(character[0]);
  if (letter == '\0') return std::u16string();
  return std::u16string(1, static_cast<char16_t>(letter));
}

}  // namespace lexsplit
