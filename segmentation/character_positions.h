// CharacterPositions: where each character first occurs in a character table
// text, for the conversion from traditional to simplified characters.
//
// Built once per table text and kept beside it in the application store;
// immutable and safe to share between threads.
#ifndef LEXSPLIT_SEGMENTATION_CHARACTER_POSITIONS_H_
#define LEXSPLIT_SEGMENTATION_CHARACTER_POSITIONS_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/application_store.h"

namespace lexsplit {

class CharacterPositions : public platform::ApplicationStore::Companion {
 public:
  static std::shared_ptr<const CharacterPositions> Build(std::u16string_view table);

  // The 1-based position of the first occurrence of `unit` in the table; 0
  // when it does not occur.
  uint32_t FirstPosition(char16_t unit) const { return positions_[unit]; }

 private:
  std::vector<uint32_t> positions_ = std::vector<uint32_t>(65536, 0);
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_CHARACTER_POSITIONS_H_
