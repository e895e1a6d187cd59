#include "results/page_extraction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "state/module_state.h"
#include "tests/results/module_state_helpers.h"

namespace varnex {
namespace {

using ::testing::ElementsAre;

EngineRecord BracketRule() {
  EngineRecord rule;
  rule.ZeroHTML = u"no results";
  rule.CycBorder = u"[";
  rule.URLStart = u"u=";
  rule.URLEnd = u";";
  rule.TitleStart = u"t=";
  rule.TitleEnd = u";";
  rule.ContentStart = u"c=";
  rule.ContentEnd = u";";
  rule.WordStart = u"<w>";
  rule.WordEnd = u"</w>";
  return rule;
}

// Records the hand-overs as "item url|title|content" and "word w", and wants
// at most `wanted` keywords.
class RecordingSink : public ExtractionSink {
 public:
  explicit RecordingSink(size_t wanted = 100) : wanted_(wanted) {}
  void Item(std::u16string url, std::u16string title, std::u16string content) override {
    calls.push_back(u"item " + url + u"|" + title + u"|" + content);
  }
  bool WantsKeyword() const override { return words_ < wanted_; }
  void Keyword(std::u16string word) override {
    ++words_;
    calls.push_back(u"word " + word);
  }
  std::vector<std::u16string> calls;

 private:
  size_t wanted_;
  size_t words_ = 0;
};

const std::u16string kPage =
    u"[u=HTTP://A.com; t= <b>One</b> ; c=first;]"
    u"[u=<b.com>; t=Two; c=second;]"
    u"[u=c.com; t=Three; c=third;]"
    u"<w>x</w><w>y</w><w>x</w><w></w><w>z</w>";

TEST(PageExtractionTest, YieldsItemsThenEveryKeywordToTheSinkAndLeavesTheModuleStateAlone) {
  ResetModuleState();
  RecordingSink sink;
  ExtractPage(BracketRule(), kPage, sink);
  // The URL with angle brackets is no item; the repeated keyword comes twice,
  // the empty one not at all.
  EXPECT_THAT(sink.calls, ElementsAre(u"item a.com|One|first", u"item c.com|Three|third", u"word x",
                                      u"word y", u"word x", u"word z"));
  EXPECT_EQ(State().ResultCount, 0);
  EXPECT_EQ(State().WordCount, 0);
}

TEST(PageExtractionTest, StopsTheKeywordsWhenTheSinkWantsNoMore) {
  for (size_t wanted : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(wanted);
    RecordingSink sink(wanted);
    ExtractPage(BracketRule(), kPage, sink);
    std::vector<std::u16string> expected = {u"item a.com|One|first", u"item c.com|Three|third"};
    if (wanted == 2) expected.insert(expected.end(), {u"word x", u"word y"});
    EXPECT_EQ(sink.calls, expected);
  }
  // A keyword marker pair that cannot cut is not reached when no keyword is
  // wanted, and raises when one is.
  EngineRecord bad = BracketRule();
  bad.WordEnd = u">";
  RecordingSink none(0);
  EXPECT_NO_THROW(ExtractPage(bad, kPage, none));
  RecordingSink some(1);
  EXPECT_THROW(ExtractPage(bad, kPage, some), platform::Error);
  EXPECT_EQ(some.calls.size(), 2u);  // the items came before the error
}

TEST(PageExtractionTest, KeywordsFromAPosition) {
  RecordingSink sink;
  ExtractKeywords(BracketRule(), kPage, static_cast<int32_t>(kPage.find(u"<w>y")) + 1, sink);
  EXPECT_THAT(sink.calls, ElementsAre(u"word y", u"word x", u"word z"));
}

}  // namespace
}  // namespace varnex
