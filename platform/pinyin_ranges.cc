#include "platform/pinyin_ranges.h"

namespace platform {
namespace {

struct Range {
  int32_t last;  // the last code of the range; each range starts after the one before
  char letter;
};

constexpr int32_t kFirstCode = 0xB0A1;
constexpr Range kRanges[] = {
    {0xB0C4, 'A'}, {0xB2C0, 'B'}, {0xB4ED, 'C'}, {0xB6E9, 'D'}, {0xB7A1, 'E'}, {0xB8C0, 'F'},
    {0xB9FD, 'G'}, {0xBBF6, 'H'}, {0xBFA5, 'J'}, {0xC0AB, 'K'}, {0xC2E7, 'L'}, {0xC4C2, 'M'},
    {0xC5B5, 'N'}, {0xC5BD, 'O'}, {0xC6D9, 'P'}, {0xC8BA, 'Q'}, {0xC8F5, 'R'}, {0xCBF9, 'S'},
    {0xCDD9, 'T'}, {0xCEF3, 'W'}, {0xD1B8, 'X'}, {0xD4D0, 'Y'}, {0xF351, 'Z'},
};

}  // namespace

char PinyinRangeLetter(int32_t code) {
  if (code < kFirstCode) return '@';
  for (const Range& range : kRanges) {
    if (code <= range.last) return range.letter;
  }
  return '\0';
}

}  // namespace platform
