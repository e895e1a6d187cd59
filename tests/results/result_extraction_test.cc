#include "results/result_extraction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "state/module_state.h"
#include "tests/results/module_state_helpers.h"

namespace varnex {
namespace {

using ::testing::ElementsAre;
using ::testing::Property;
using ::testing::Throws;

// A page of the shape
//   <li><a href="URL" target=_blank>TITLE</a><div class=c>CONTENT</div></li>
// with related keywords as <span class=w>WORD</span>.
EngineRecord ListRule(std::u16string engine = u"A") {
  EngineRecord rule;
  rule.Engine = std::move(engine);
  rule.ZeroHTML = u"No results found";
  rule.CycBorder = u"<li>";
  rule.URLStart = u"<a href=\"";
  rule.URLEnd = u"\" target";
  rule.TitleStart = u"_blank>";
  rule.TitleEnd = u"</a>";
  rule.ContentStart = u"<div class=c>";
  rule.ContentEnd = u"</div>";
  rule.WordStart = u"<span class=w>";
  rule.WordEnd = u"</span>";
  return rule;
}

std::u16string Block(const std::u16string& url, const std::u16string& title, const std::u16string& content) {
  return u"<li><a href=\"" + url + u"\" target=_blank>" + title + u"</a><div class=c>" + content +
         u"</div></li>\r\n";
}

std::u16string Word(const std::u16string& word) { return u"<span class=w>" + word + u"</span> "; }

std::u16string Numbered(const std::u16string& prefix, int i) { return prefix + platform::DecimalText(i); }

// Blocks u1..un with titles t1.. and contents c1.., then the keywords.
std::u16string Page(int blocks, const std::vector<std::u16string>& words = {}) {
  std::u16string page = u"<html><ul>\r\n";
  for (int i = 1; i <= blocks; ++i) {
    page += Block(Numbered(u"u", i), Numbered(u"t", i), Numbered(u"c", i));
  }
  page += u"</ul><div>Related:";
  for (const std::u16string& w : words) page += Word(w);
  return page + u"</div></html>";
}

class ExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetModuleState();
    State().Engine[1] = ListRule(u"A");
    State().Engine[2] = ListRule(u"B");
  }
  void TearDown() override { ResetModuleState(); }

  static std::vector<std::u16string> Urls() {
    const ModuleState& state = State();
    return {state.ResultUrl.begin() + 1, state.ResultUrl.begin() + 1 + state.ResultCount};
  }
  static std::vector<std::u16string> Words() {
    const ModuleState& state = State();
    return {state.RelatedWords.begin() + 1, state.RelatedWords.begin() + 1 + state.WordCount};
  }
};

TEST_F(ExtractionTest, ItemsOfTwoPagesInCompletionOrder) {
  ExtractResults(2, Block(u"HTTP://Www.B.com/?q=1&amp;r=2", u"  <b>Big</b>\r\n news  ", u"about b") +
                        Block(u"b2", u"t", u"c"));
  ExtractResults(1, Page(3));

  const ModuleState& state = State();
  ASSERT_EQ(state.ResultCount, 5);
  EXPECT_THAT(Urls(), ElementsAre(u"www.b.com/?q=1&r=2", u"b2", u"u1", u"u2", u"u3"));
  EXPECT_EQ(state.ResultTitle[1], u"Big news");
  EXPECT_EQ(state.ResultContent[1], u"about b");
  EXPECT_EQ(state.ResultTitle[5], u"t3");
  EXPECT_EQ(state.ResultContent[5], u"c3");
  const std::vector<int32_t> positions(state.ResultPosition.begin(), state.ResultPosition.begin() + 6);
  const std::vector<int32_t> order(state.ResultOrder.begin(), state.ResultOrder.begin() + 6);
  EXPECT_THAT(positions, ElementsAre(0, 1, 2, 1, 2, 3));
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_EQ(state.ResultEngine[2], u"B");
  EXPECT_EQ(state.ResultEngine[3], u"A");
  EXPECT_EQ(state.ResultEngineList[4], u"");
}

// The cache files' separator "{k}" and line breaks never reach a stored
// field, so that a result line keeps its four fields.
TEST_F(ExtractionTest, FieldsHoldNoSeparatorNorLineBreak) {
  struct Case {
    std::u16string url, title, content, word;
    std::u16string stored_url, stored_title, stored_content, stored_word;
  };
  const Case cases[] = {
      {u"a.example/{k}x", u"T{k}evil.example{k}Forged 1", u"c{k}", u"w{k}x",
       u"a.example/x", u"Tevil.exampleForged 1", u"c", u"wx"},
      {u"b.example/\r\n1", u" {k} title {k} ", u"{{k}k}c", u"{<b>k}x",
       u"b.example/1", u"title", u"c", u"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.title));
    ResetModuleState();
    State().Engine[1] = ListRule(u"A");
    ExtractResults(1, Block(c.url, c.title, c.content) + Word(c.word));
    const ModuleState& state = State();
    ASSERT_EQ(state.ResultCount, 1);
    EXPECT_EQ(state.ResultUrl[1], c.stored_url);
    EXPECT_EQ(state.ResultTitle[1], c.stored_title);
    EXPECT_EQ(state.ResultContent[1], c.stored_content);
    EXPECT_THAT(Words(), ElementsAre(c.stored_word + u"\r\n"));
  }
  // A field that is nothing but separators is empty: the block gives no item.
  ResetModuleState();
  State().Engine[1] = ListRule(u"A");
  ExtractResults(1, Block(u"u", u"{k}{k}", u"c"));
  EXPECT_EQ(State().ResultCount, 0);
}

TEST_F(ExtractionTest, ANewSearchOverwritesOldEntriesAndRestoresTheSentinel) {
  ExtractResults(1, Page(4));
  // What a finished search leaves behind: lists longer than the next
  // search's, entry 0 taken by the sort.
  State().ResultPosition[0] = 3;
  State().ResultOrder[0] = 4;
  State().ResultCount = 0;
  State().WordCount = 0;

  ExtractResults(2, Block(u"new", u"t", u"c"));
  const ModuleState& state = State();
  ASSERT_EQ(state.ResultCount, 1);
  EXPECT_EQ(state.ResultUrl[1], u"new");
  EXPECT_EQ(state.ResultEngine[1], u"B");
  EXPECT_EQ(state.ResultPosition[0], 0);
  EXPECT_EQ(state.ResultOrder[0], 0);
}

// Pages and rules that give no item at all.
TEST_F(ExtractionTest, PagesWithoutItems) {
  struct Case {
    const char* name;
    std::u16string page;
    void (*change_rule)(EngineRecord&);
    int words;
  };
  const Case cases[] = {
      {"empty page", u"", [](EngineRecord&) {}, 0},
      {"ZeroHTML after the blocks", Page(3, {u"w"}) + u"No results found", [](EngineRecord&) {}, 0},
      {"empty ZeroHTML", Page(3, {u"w"}), [](EngineRecord& r) { r.ZeroHTML.clear(); }, 0},
      {"no border on the page", Page(3, {u"w"}), [](EngineRecord& r) { r.CycBorder = u"<tr>"; }, 0},
      // The next border is always found where the block began; keywords are
      // still read.
      {"empty border", Page(3, {u"w"}), [](EngineRecord& r) { r.CycBorder.clear(); }, 1},
      // The content ends where the next block begins.
      {"content ends at the border", Page(3, {u"w"}),
       [](EngineRecord& r) {
         r.ContentEnd = u"<li>";
         r.CycBorder = u"<li>";
       },
       1},
      {"fields in another case", Page(3), [](EngineRecord& r) { r.URLStart = u"<A HREF=\""; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetModuleState();
    State().Engine[1] = ListRule();
    c.change_rule(State().Engine[1]);
    ExtractResults(1, c.page);
    EXPECT_EQ(State().ResultCount, 0);
    EXPECT_EQ(State().WordCount, c.words);
  }
}

// Blocks that give no item while the others still do.
TEST_F(ExtractionTest, BlocksWithoutItems) {
  const std::u16string long_url(246, u'x');  // the end marker begins 255 units behind the start
  const std::u16string longest_url(245, u'x');
  ExtractResults(1, Block(u"u1", u"t1", u"c1") + Block(long_url, u"t2", u"c2") + Block(u"u3", u"t3", u"c3") +
                        Block(longest_url, u"t4", u"c4") + Block(u"<u5>", u"t5", u"c5") +
                        Block(u"u6", u" <br> ", u"c6") + Block(u"http://", u"t7", u"c7") +
                        Block(u"u8", u"t8", u"c8"));
  // Block 2's title and content are not paired with anything; a URL holding
  // "<" or ">" is dropped; a title or URL that cleans to nothing is no item.
  EXPECT_THAT(Urls(), ElementsAre(u"u1", u"u3", longest_url, u"u8"));
  EXPECT_EQ(State().ResultTitle[2], u"t3");
  EXPECT_EQ(State().ResultPosition[4], 4);
}

TEST_F(ExtractionTest, FieldSearchesRunOnIntoLaterBlocks) {
  // Title before URL: the title search begins behind the URL and takes the
  // title of the following block.
  EngineRecord& rule = State().Engine[1];
  rule.CycBorder = u"<li>";
  rule.TitleStart = u"<b>";
  rule.TitleEnd = u"</b>";
  rule.URLStart = u"<i>";
  rule.URLEnd = u"</i>";
  rule.ContentStart = u"<p>";
  rule.ContentEnd = u"</p>";
  ExtractResults(1, u"<li><b>T1</b><i>U1</i><p>C1</p>"
                    u"<li><b>T2</b><i>U2</i><p>C2</p>"
                    u"<li><b>T3</b><i>U3</i><p>C3</p>");
  ASSERT_EQ(State().ResultCount, 1);
  EXPECT_EQ(State().ResultUrl[1], u"u1");
  EXPECT_EQ(State().ResultTitle[1], u"T2");
  EXPECT_EQ(State().ResultContent[1], u"C2");
}

TEST_F(ExtractionTest, AMissingFieldIsTakenFromTheNextBlock) {
  // The block without fields reads the next block's, and the block loop
  // then goes on behind that one.
  ExtractResults(1, Block(u"u1", u"t1", u"c1") + u"<li>advert</li>" + Block(u"u3", u"t3", u"c3") +
                        Block(u"u4", u"t4", u"c4"));
  EXPECT_THAT(Urls(), ElementsAre(u"u1", u"u3", u"u4"));
}

TEST_F(ExtractionTest, AtMostHundredBlocksAPage) {
  ExtractResults(1, Page(130));
  ASSERT_EQ(State().ResultCount, 100);
  EXPECT_EQ(State().ResultUrl[100], u"u100");
  EXPECT_EQ(State().ResultPosition[100], 100);
}

TEST_F(ExtractionTest, MarkerInsideItsStartMarkerRaisesAndKeepsEarlierItems) {
  struct Case {
    const char* name;
    std::u16string url_end;
  };
  const Case cases[] = {{"last character of the start marker", u"\""}, {"empty end marker", u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetModuleState();
    State().Engine[1] = ListRule();
    State().Engine[2] = ListRule();
    State().Engine[2].URLEnd = c.url_end;
    ExtractResults(1, Page(2));
    EXPECT_THAT([] { ExtractResults(2, Page(2)); },
                Throws<platform::Error>(Property(&platform::Error::number, platform::kInvalidArgument)));
    EXPECT_EQ(State().ResultCount, 2);
  }
}

TEST_F(ExtractionTest, EmptyStartMarkerBeginsAtThePosition) {
  State().Engine[1].CycBorder = u"[";
  State().Engine[1].URLStart = u"";
  State().Engine[1].URLEnd = u"|";
  State().Engine[1].TitleStart = u"|";
  State().Engine[1].TitleEnd = u"#";
  State().Engine[1].ContentStart = u"";
  State().Engine[1].ContentEnd = u"]";
  ExtractResults(1, u"[a.com|Title#Content] [b.com|T#C]");
  EXPECT_THAT(Urls(), ElementsAre(u"[a.com", u"[b.com"));
  EXPECT_EQ(State().ResultTitle[1], u"Title");
  EXPECT_EQ(State().ResultContent[1], u"#Content");
}

TEST_F(ExtractionTest, RelatedKeywords) {
  // From two engines: stored once each, cleaned, with CR LF.
  ExtractResults(1, Page(1, {u" <b>alpha</b> ", u"beta", u"alpha"}));
  ExtractResults(2, Page(1, {u"beta", u"gamma", u"a<b", u"", u"Alpha"}));
  EXPECT_THAT(Words(), ElementsAre(u"alpha\r\n", u"beta\r\n", u"gamma\r\n", u"Alpha\r\n"));
  EXPECT_TRUE(IsKnownWord(u"gamma"));
  EXPECT_FALSE(IsKnownWord(u"gamma\r\n"));
  EXPECT_FALSE(IsKnownWord(u"Gamma"));
}

TEST_F(ExtractionTest, KeywordsAreReadBehindTheLastBlock) {
  std::u16string page = Block(u"u1", u"t1", u"c1") + Word(u"early") + Block(u"u2", u"t2", u"c2") + Word(u"late");
  ExtractResults(1, page);
  EXPECT_EQ(State().ResultCount, 2);
  EXPECT_THAT(Words(), ElementsAre(u"late\r\n"));
}

TEST_F(ExtractionTest, KeywordLimits) {
  // Ten tries a page, duplicates included.
  ExtractResults(1, Page(1, {u"w1", u"w1", u"w2", u"w3", u"w4", u"w5", u"w6", u"w7", u"w8", u"w9", u"w10"}));
  EXPECT_EQ(State().WordCount, 9);
  EXPECT_EQ(State().RelatedWords[9], u"w9\r\n");

  // Fifty a search.
  for (int page = 0; page < 6; ++page) {
    std::vector<std::u16string> fresh;
    for (int i = 1; i <= 10; ++i) fresh.push_back(Numbered(u"p", page * 10 + i));
    ExtractResults(2, Page(1, fresh));
  }
  EXPECT_EQ(State().WordCount, 50);
  EXPECT_EQ(State().RelatedWords[50], u"p41\r\n");
  EXPECT_FALSE(IsKnownWord(u"p42"));
}

TEST_F(ExtractionTest, UnterminatedKeywordEndsCollection) {
  const std::u16string far(260, u' ');
  ExtractResults(1, Page(1, {u"one"}) + u"<span class=w>two" + far + u"</span>" + Word(u"three"));
  EXPECT_THAT(Words(), ElementsAre(u"one\r\n"));
  ResetModuleState();
  State().Engine[1] = ListRule();
  ExtractResults(1, Page(1, {u"one"}) + u"<span class=w>no end" + Word(u"three"));
  // A start marker whose end marker lies behind the next keyword takes both.
  EXPECT_THAT(Words(), ElementsAre(u"one\r\n", u"no endthree\r\n"));
}

TEST_F(ExtractionTest, KeywordsNeedBothMarkers) {
  State().Engine[1].WordEnd.clear();
  ExtractResults(1, Page(1, {u"w"}));
  EXPECT_EQ(State().ResultCount, 1);
  EXPECT_EQ(State().WordCount, 0);
}

TEST(CleanTextTest, Cases) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u""},
      {u"  <b>Big</b>\r\n news  ", u"Big news"},
      {u"<p\r\nclass=x>text</p>", u"text"},             // a tag across a line break
      {u"x<a<b>y", u"xy"},                             // up to the nearest ">"
      {u"1 < 2", u"1 < 2"},                            // unmatched "<" stays
      {u"a > b", u"a > b"},
      {u"a < b > c < d", u"a  c < d"},
      {u"<only>", u""},
      {u"\ta\x0B" u"b\x0C" u"c\x1C", u"abc"},          // codes 9, 11, 12, 28
      {u" \t a \t ", u"a"},                            // tabs go, then spaces are trimmed
      {u"\x1D" u"a\x1F", u"\x1D" u"a\x1F"},            // other control codes stay
      {u"\u00A0a\u3000", u"\u00A0a\u3000"},            // only spaces are trimmed
      {u"&amp; &lt;b&gt;", u"&amp; &lt;b&gt;"},        // entities stay
      {u"中 <i>国</i>", u"中 国"},
  };
  for (const auto& [text, cleaned] : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(text));
    EXPECT_EQ(CleanText(text), cleaned);
  }
}

TEST(NormalizeUrlTest, Cases) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"HTTP://Www.Example.COM/A?x=1&amp;y=2&AMP;z", u"www.example.com/a?x=1&y=2&z"},
      {u"https://a.com/", u"https://a.com/"},
      {u"a.com/?u=http://b.com", u"a.com/?u=b.com"},   // every occurrence
      {u"  http://a.com ", u"  a.com "},                // not trimmed
      {u"&amp;amp;", u"&amp;"},                         // one pass
      {u"hthttp://tp://x", u"http://x"},
      {u"\u00C4\u0130.DE/\U00010400", u"\u00E4i.de/\U00010428"},
      {u"", u""},
  };
  for (const auto& [text, normalized] : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(text));
    EXPECT_EQ(NormalizeUrl(text), normalized);
  }
}

TEST(FindMarkerTest, Positions) {
  EXPECT_EQ(FindMarker(u"abcabc", u"bc", 1), 2);
  EXPECT_EQ(FindMarker(u"abcabc", u"bc", 3), 5);
  EXPECT_EQ(FindMarker(u"abcabc", u"bc", 6), 0);
  EXPECT_EQ(FindMarker(u"abcabc", u"BC", 1), 0);
  EXPECT_EQ(FindMarker(u"abc", u"", 2), 2);
  EXPECT_EQ(FindMarker(u"abc", u"", 4), 4);
  EXPECT_THROW(FindMarker(u"abc", u"a", 0), platform::Error);
}

}  // namespace
}  // namespace varnex
