/*
 * Tests the UTF-16LE helpers: each code unit becomes two bytes, low byte first, and surrogates are
 * not checked. The file form puts FF FE in front, decoding reverses the encoding, an odd trailing
 * byte is dropped, and the byte order mark counts only at offset 0.
 */
#include "platform/utf16le.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using namespace std::string_literals;  // "..."s keeps NUL bytes

TEST(Utf16LeTest, EncodesAndDecodesEachCodeUnitLowByteFirst) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"A\r\n", "A\0\r\0\n\0"s},
      {u"中国", "\x2D\x4E\xFD\x56"s},
      {u"\U0001F600", "\x3D\xD8\x00\xDE"s},                  // a surrogate pair
      {std::u16string(1, char16_t{0xD800}), "\x00\xD8"s},   // a lone surrogate passes
      {u"\uFFFF\u00FF", "\xFF\xFF\xFF\x00"s},
  };
  // Every case runs in all three directions, so the encoder and the decoder must be exact
  // inverses.
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16LeBytes(c.text), c.bytes);
    EXPECT_EQ(Utf16LeFileBytes(c.text), "\xFF\xFE" + c.bytes);
    EXPECT_EQ(Utf16LeText(c.bytes), c.text);
  }
}

TEST(Utf16LeTest, DropsAnOddLastByte) {
  EXPECT_EQ(Utf16LeText("A\0B"s), u"A");
  EXPECT_EQ(Utf16LeText("A"), u"");
}

TEST(Utf16LeTest, RecognisesTheByteOrderMarkOnlyAtTheStart) {
  EXPECT_TRUE(StartsWithUtf16LeByteOrderMark("\xFF\xFE"));
  EXPECT_TRUE(StartsWithUtf16LeByteOrderMark("\xFF\xFE" "A"));
  EXPECT_FALSE(StartsWithUtf16LeByteOrderMark(""));
  EXPECT_FALSE(StartsWithUtf16LeByteOrderMark("\xFF"));
  EXPECT_FALSE(StartsWithUtf16LeByteOrderMark("\xFE\xFF"));  // big-endian
  // A mark that comes after the first code unit, here after "A\0", is not recognised.
  EXPECT_FALSE(StartsWithUtf16LeByteOrderMark("A\0\xFF\xFE"s));
}

}  // namespace
}  // namespace platform
