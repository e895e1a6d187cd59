// The dictionary pass, the revision pass and the index-word filter on the
// worked examples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/application_store.h"
#include "platform/text.h"
#include "tests/segmentation/dictionary_folder.h"

namespace lexsplit::testing {
namespace {

struct Case {
  std::u16string text;
  std::u16string expected;
};

void ExpectAnalysis(const std::map<char, std::u16string>& words, const std::vector<Case>& cases) {
  DictionaryFolder folder(words);
  auto segmenter = StartedSegmenter(std::make_shared<platform::ApplicationStore>(), &folder);
  for (const Case& c : cases) {
    EXPECT_EQ(segmenter->Invoke("WordAnalysis", {c.text}).AsString(), c.expected)
        << platform::Utf16ToUtf8(c.text);
  }
}

TEST(WordAnalysisTest, WorkedExamples) {
  ExpectAnalysis(ExampleWords(),
                 {
                     {u"中国人民", u"中国,人民"},
                     {u"北京大学", u"北京大学"},   // the four-character word wins
                     {u"北京", u"北京"},           // first entry, no comma before it
                     {u"研究生命", u"研究,生命"},  // gives way to 生命
                     {u"转站", u"转站"},           // tail of 中转站, same initial
                     {u"京大学", u"京,大,学"},     // tails of 北京大学 with other initials
                     {u"王大明好", u"王大明,好"},
                     {u"王小明好", u"小,好"},  // 小 is a stop character: no name
                     {u"王明", u""},
                     {u"欧阳明日", u"欧阳明日"},
                     {u"欧阳明", u"欧阳明"},  // a name cut short by the end of the run
                     {u"三五", u"三五"},
                     {u"三个", u"个"},
                     {u"三千年", u"三千年"},
                     {u"中", u""},
                     {u"中国王", u"中国,"},  // dropped last character
                     {u"中国 人民 下载", u"中国,人民,下载"},
                     {u"中国  王 人民", u"中国,人民"},  // empty and lone runs emit nothing
                     {u"", u""},
                 });
}

TEST(WordAnalysisTest, NameGivesWayToDictionaryWord) {
  auto words = ExampleWords();
  words['D'] = u"大明,电脑,";
  words['M'] = u"明日,";
  ExpectAnalysis(words, {
                            {u"王大明好", u"大明,好"},
                            {u"欧阳明日", u"欧,阳,明日"},  // no name: 欧 and 阳 alone
                        });
}

TEST(RevisionPassTest, WorkedExamples) {
  struct RevisionCase {
    std::u16string original_text;
    std::u16string tokens;
    std::u16string expected;
  };
  const RevisionCase cases[] = {
      {u"我的电脑", u"我,的,电脑", u" 电脑 "},
      {u"abc12中国", u"中国", u" abc 12 中国 "},
      {u"abc", u"x", u" abc "},
      {u"大象跑", u"大,象,跑", u" 大象跑 "},
      {u"中华人民", u"中华人民", u" 中华 民 "},
      {u"人民", u"人民", u" 人民 "},
      {u"mp3下载", u"下载", u" mp3 下载 "},
      {u"12ab", u"", u" 12 ab "},
      {u"a1", u"", u" a1 "},
      {u"2008年8月", u"", u" 2008年 8月 "},
      {u"中国 人民", u"中国,人民,", u" 中国 人民 "},
      // Characters behind the last token are carried over, a stop character
      // as a blank; so is the whole text when there are no tokens.
      {u"中国人民abc123", u"中国,人民", u" 中国 人民 abc 123 "},
      {u"中国人民abc", u"中国,人民", u" 中国 人民 abc "},
      {u"中国的", u"中国", u" 中国 "},
      {u"王明", u"", u" 王明 "},
      {u"", u"", u""},
  };
  auto segmenter = StartedSegmenter(std::make_shared<platform::ApplicationStore>(), nullptr);
  for (const RevisionCase& c : cases) {
    EXPECT_EQ(segmenter->Invoke("ReviseAnalysis", {c.original_text, c.tokens}).AsString(),
              c.expected)
        << platform::Utf16ToUtf8(c.original_text) << " / " << platform::Utf16ToUtf8(c.tokens);
  }
}

TEST(RevisionPassTest, BeforePageEveryPieceStaysWhole) {
  auto segmenter = platform::CreateObject("Varnex.WordSegmentation");
  EXPECT_EQ(segmenter->Invoke("ReviseAnalysis", {u"我的abc12", u"我,的"}).AsString(),
            u" 我的abc12 ");
}

TEST(IndexWordsTest, Filter) {
  const Case cases[] = {
      {u"中国人 中国 人民", u"中国人 人民"},
      {u"中国 中国人", u"中国 中国人"},
      {u"12 a 中", u"12 "},     // a rejected last word leaves one space
      {u"ther ld there", u""},  // pieces of stop words
      {u"The", u"The"},         // compared as given
      {u" hello  world ", u"hello world "},
      {u"", u""},
  };
  auto segmenter = StartedSegmenter(std::make_shared<platform::ApplicationStore>(), nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(segmenter->Invoke("CreateIndexWord", {c.text}).AsString(), c.expected)
        << platform::Utf16ToUtf8(c.text);
  }
}

TEST(PipelineTest, WorkedExamples) {
  const Case cases[] = {
      {u"", u""},
      {u"!?。", u""},
      {u"a,b;1", u""},
      {u"Hello, World!", u"hello world"},
      {u"The quick brown fox", u"quick brown fox"},
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", u"abcdefghijklmnopqrstuvwxy"},
      {u"MP3下载", u"mp3 下载"},
      {u"我的电脑", u"电脑"},
      {u"中国人民abc", u"中国 人民 abc"},
      {u"王明", u"王明"},
      {u"王大", u"王大"},
      {u"中國人民", u"中国 人民"},  // traditional characters first become simplified
      {u"ＭＰ３下载", u"下载"},     // full-width forms are punctuation to the filter
      {u"abcdefghijklmnopqrstuvwxy中国", u"abcdefghijklmnopqrstuvwxy"},
      {u"下载 下载 mp3 MP3", u"下载 mp3"},
  };
  DictionaryFolder folder;
  auto segmenter = StartedSegmenter(std::make_shared<platform::ApplicationStore>(), &folder);
  for (const Case& c : cases) {
    EXPECT_EQ(segmenter->Invoke("WordSegmentation", {c.text}).AsString(), c.expected)
        << platform::Utf16ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace lexsplit::testing
