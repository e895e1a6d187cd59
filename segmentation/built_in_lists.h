// The built-in word lists of the segmenter and the membership test that the
// segmentation passes apply to them.
//
// Each list is one flat string; x is in a list when x occurs in its string at
// any position (code unit by code unit, case-sensitive). So the empty string
// is in every non-empty list, a separator such as "|" is in the lists that use
// it, and nothing is in an empty list. The lists are constants built once;
// they may be read from any thread.
#ifndef LEXSPLIT_SEGMENTATION_BUILT_IN_LISTS_H_
#define LEXSPLIT_SEGMENTATION_BUILT_IN_LISTS_H_

#include <bitset>
#include <string>
#include <string_view>

namespace lexsplit {

class CharacterList {
 public:
  explicit CharacterList(std::u16string_view text);

  // The substring test above. A single unit is answered from a bit set, and
  // so is a longer x that holds a unit the list does not.
  bool Contains(std::u16string_view x) const {
    if (text_.empty()) return false;
    for (char16_t unit : x) {
      if (!units_.test(unit)) return false;
    }
    return x.size() <= 1 || text_.find(x) != std::u16string::npos;
  }
  // The same test for a single unit.
  bool Contains(char16_t unit) const { return !text_.empty() && units_.test(unit); }

  std::u16string_view text() const { return text_; }

 private:
  std::u16string text_;
  std::bitset<65536> units_;  // every unit that occurs in text_
};

// The eight lists that an object holds: all empty until its page starts, the
// standard literals after that.
struct BuiltInLists {
  const CharacterList* StopCharacters;
  const CharacterList* StopWords;
  const CharacterList* Letters;
  const CharacterList* Digits;
  const CharacterList* Numerals;
  const CharacterList* Units;
  const CharacterList* Surnames;
  const CharacterList* CompoundSurnames;

  static const BuiltInLists& Empty();
  static const BuiltInLists& Standard();
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_BUILT_IN_LISTS_H_
