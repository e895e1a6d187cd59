/*
 * Builds, once per table text, the 1-based first position of each code unit in it, with 0 for
 * absent units.
 */
#include "segmentation/character_positions.h"

namespace lexsplit {

std::shared_ptr<const CharacterPositions> CharacterPositions::Build(std::u16string_view table) {
  auto positions = std::make_shared<CharacterPositions>();
  for (size_t i = table.size(); i > 0; --i) {  // backwards: the first occurrence wins
    positions->positions_[table[i - 1]] = static_cast<uint32_t>(i);
  }
  return positions;
}

}  // namespace lexsplit
