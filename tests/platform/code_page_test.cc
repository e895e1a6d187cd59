/*
 * Tests conversion between UTF-16 and the legacy code pages 936 and 950, decoding by a charset
 * name, and plain UTF-8/UTF-16 conversion. A character a code page cannot hold becomes '?',
 * ill-formed input becomes U+FFFD, and only an unknown charset name raises an Error.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text.h"

namespace platform {
namespace {

TEST(CodePageTest, SignedCodesOfCodePage936) {
  EXPECT_EQ(Cp936Code(u'a'), 97);
  // A two-byte code is returned as a signed 16-bit value: 0xB0A1 is 45217, and 45217 − 65536 gives
  // −20319, so every double-byte character comes back negative.
  EXPECT_EQ(Cp936Code(u'啊'), -20319);  // B0 A1
  EXPECT_EQ(Cp936Code(u'中'), static_cast<int16_t>(0xD6D0));
  EXPECT_EQ(Cp936Code(u'\x20AC'), 0x80);  // the euro sign is the single byte 80
  // 63 is '?', the replacement for anything the code page cannot encode.
  EXPECT_EQ(Cp936Code(u'\x0E01'), 63);    // not in the code page
  EXPECT_EQ(Cp936Code(u'\xD83D'), 63);    // a surrogate alone
  EXPECT_LT(Cp936Code(u'、'), 0);
}

TEST(CodePageTest, EncodeReplacesWhatTheCodePageCannotHold) {
  EXPECT_EQ(EncodeCodePage(u"中a\x0E01", CodePage::k936), "\xD6\xD0" "a?");
  EXPECT_EQ(EncodeCodePage(u"測試", CodePage::k950), "\xB4\xFA\xB8\xD5");
  // The simplified form is absent from code page 950, while the traditional characters above
  // encode.
  EXPECT_EQ(EncodeCodePage(u"测", CodePage::k950), "?");
  // The emoji is a surrogate pair, and each of its two UTF-16 units is replaced on its own, giving
  // two question marks.
  EXPECT_EQ(EncodeCodePage(u"\U0001F600", CodePage::k936), "??");
}

TEST(CodePageTest, DecodeByCharsetName) {
  EXPECT_EQ(DecodeWithConverter("\xD6\xD0\xB9\xFA", ConverterNameForCharset("gb2312")), u"中国");
  EXPECT_EQ(DecodeWithConverter("\xB4\xFA", ConverterNameForCharset("BIG5")), u"測");
  EXPECT_EQ(DecodeWithConverter("\xE4\xB8\xAD", ConverterNameForCharset("utf-8")), u"中");
  EXPECT_EQ(DecodeWithConverter("\xE9", ConverterNameForCharset("iso-8859-1")), u"é");
  // Ill-formed bytes become U+FFFD, never an error.
  EXPECT_EQ(DecodeCodePage("a\x81", CodePage::k936), u"a\xFFFD");  // a lead byte cut off
  // Unlike bad input bytes, an unknown charset name fails.
  EXPECT_THROW(DecodeWithConverter("x", ConverterNameForCharset("no-such-charset")), Error);
}

TEST(CodePageTest, TextConversions) {
  EXPECT_EQ(Utf8ToUtf16("中a"), u"中a");
  EXPECT_EQ(Utf16ToUtf8(u"中a"), "中a");
  EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\xFFFD");
  // A lone surrogate becomes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform
