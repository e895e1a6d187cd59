// The character-level steps: normalisation, pinyin initial, dictionary slot
// and the Big5 conversion, called by name as a page would call them.
#include <gtest/gtest.h>

#include <string>

#include "platform/application_store.h"
#include "platform/error.h"
#include "platform/text.h"
#include "tests/segmentation/dictionary_folder.h"

namespace lexsplit::testing {
namespace {

// One method call with a single string argument, and the string it must return.
struct Case {
  const char* method;
  std::u16string text;
  std::u16string expected;
};

// The failure message names the method and its text in UTF-8.
void ExpectCases(platform::AutomationObject& segmenter, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(segmenter.Invoke(c.method, {c.text}).AsString(), c.expected)
        << c.method << "(\"" << platform::Utf16ToUtf8(c.text) << "\")";
  }
}

TEST(TextNormalisationTest, WorksInEveryState) {
  const std::u16string blanks = u" \t\n\r\f\v";
  // These results hold with or without a page: code points outside 4E00 to 9FA5 become blanks,
  // full-width forms map to ASCII except ＄, and GetPinYin returns an empty string for characters
  // outside the ranges it knows.
  const std::vector<Case> cases = {
      {"FiltrationPunctuation", u"a,b。c", u"a b c"},
      {"FiltrationPunctuation", u"ＡＢ", u"  "},
      {"FiltrationPunctuation", u"中\u3000x\u00a0é9", u"中 x  9"},
      {"FiltrationPunctuation", u"\u4e00\u9fa5\u9fa6\u4dff", u"\u4e00\u9fa5  "},
      {"FiltrationPunctuation", blanks, blanks},
      {"FormatBlank", u"a\tb", u"a\tb"},
      {"FormatBlank", u"a   b", u"a b"},
      {"FormatBlank", u"  x \t\n", u" x "},
      {"FormatBlank", u"a\u3000\u3000b", u"a\u3000\u3000b"},
      {"FormatBlank", std::u16string(1030, u' '), u"  "},
      {"FormatBlank", std::u16string(1024, u' ') + u"\t", u" \t"},
      {"FormatBlank", u"", u""},
      {"SBCToDBC", u"ＡＢ１２！", u"AB12!"},
      {"SBCToDBC", u"中\u3000", u"中\u3000"},
      {"SBCToDBC", u"￥￣", u"$~"},
      {"SBCToDBC", u"＄", u"＄"},
      {"ChineseVerify", u"abc中", u"1"},
      {"ChineseVerify", u"abc", u"0"},
      {"ChineseVerify", u"", u""},
      {"ChineseVerify", u"ก", u"0"},  // not in code page 936
      {"DistillChinese", u"abc中国 123 人民", u" 中国 人民"},
      {"DistillChinese", u"abc", u" "},
      {"DistillChinese", u"中，国", u"中，国"},  // full-width punctuation is double-byte
      {"GetPinYin", u"啊", u"A"},
      {"GetPinYin", u"澳", u"A"},
      {"GetPinYin", u"芭", u"B"},
      {"GetPinYin", u"中", u"Z"},
      {"GetPinYin", u"国家", u"G"},
      {"GetPinYin", u"亍", u"Z"},  // level 2, lead byte D8
      {"GetPinYin", u"驫", u"Z"},  // F3 51, the last code of Z
      {"GetPinYin", u"鳌", u""},   // lead byte F7
      {"GetPinYin", u"、", u""},
      {"GetPinYin", u"a", u""},
      {"GetPinYin", u"1", u""},
      {"BIG5ToGB2312", u"abc 123", u"abc 123"},
      {"BIG5ToGB2312", u"", u""},
  };
  // This object never receives OnStartPage. The second object is started but gets no Config, so
  // neither has dictionary files.
  auto before_page = platform::CreateObject("Varnex.WordSegmentation");
  ExpectCases(*before_page, cases);
  auto started = StartedSegmenter(std::make_shared<platform::ApplicationStore>(), nullptr);
  ExpectCases(*started, cases);
}

TEST(TextNormalisationTest, DictionaryIdOfInitial) {
  const std::pair<std::u16string, int32_t> cases[] = {
      {u"A", 0}, {u"H", 7}, {u"J", 8}, {u"Z", 22}, {u"", 0}, {u"I", 0}, {u"z", 0}, {u"ZZ", 0},
  };
  auto segmenter = platform::CreateObject("Varnex.WordSegmentation");
  for (const auto& [pinyin, slot] : cases) {
    EXPECT_EQ(segmenter->Invoke("GetDictionaryID", {pinyin}).AsInteger(), slot)
        << platform::Utf16ToUtf8(pinyin);
  }
}

TEST(TextNormalisationTest, PinYinOfNothingFails) {
  auto segmenter = platform::CreateObject("Varnex.WordSegmentation");
  try {
    // An empty string is an error for GetPinYin, not an empty answer.
    segmenter->Invoke("GetPinYin", {u""});
    // Reached only if Invoke returns instead of throwing.
    FAIL() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.number(), platform::kInvalidArgument);
    EXPECT_EQ(error.source(), "Varnex.WordSegmentation");
  }
}

// Each character found in the folder's Big5 table becomes the character at the same position of
// the GB2312 table. 國 appears at the first and the last position, and the first position decides.
TEST(CharacterTablesTest, TraditionalBecomesSimplified) {
  DictionaryFolder folder;
  auto segmenter = StartedSegmenter(std::make_shared<platform::ApplicationStore>(), &folder);
  ExpectCases(*segmenter, {
                              {"BIG5ToGB2312", u"國學ab電腦", u"国学ab电脑"},
                              {"BIG5ToGB2312", u"国中", u"国中"},  // not in the Big5 table
                              {"BIG5ToGB2312", u"國", u"国"},      // first position counts
                          });
}

TEST(CharacterTablesTest, SmallBig5TableConvertsNothing) {
  DictionaryFolder folder;
  // A table of exactly 1000 bytes is not past the size at which files count, so the conversion
  // leaves the text unchanged.
  folder.WriteListOfSize("characterbig5.qcd", kBig5Table, 1000);
  auto segmenter = StartedSegmenter(std::make_shared<platform::ApplicationStore>(), &folder);
  EXPECT_EQ(segmenter->Invoke("BIG5ToGB2312", {u"國學"}).AsString(), u"國學");
}

// With no Config there are no tables. ASCII-only text converts without them, as in the cases
// above, but a double-byte character throws kSubscriptOutOfRange.
TEST(CharacterTablesTest, DoubleByteTextNeedsTables) {
  auto segmenter = StartedSegmenter(std::make_shared<platform::ApplicationStore>(), nullptr);
  try {
    segmenter->Invoke("BIG5ToGB2312", {u"ab國"});
    FAIL() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.number(), platform::kSubscriptOutOfRange);
  }
}

}  // namespace
}  // namespace lexsplit::testing
