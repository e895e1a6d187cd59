#include "results/ranking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "state/module_state.h"
#include "tests/results/module_state_helpers.h"

namespace varnex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class RankingTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetModuleState(); }
  void TearDown() override { ResetModuleState(); }
};

std::u16string UrlOf(int i) { return u"u" + platform::DecimalText(i); }

struct WalkCase {
  std::vector<int32_t> positions;  // of items 1, 2, 3 ...
  std::vector<int32_t> taken;
};

// Items with distinct URLs: the order of ties is the quicksort's own.
TEST_F(RankingTest, WalkOrderOfPositions) {
  const WalkCase cases[] = {
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {{1, 1}, {1, 2}},
      {{2, 1}, {2, 1}},
      {{1, 1, 1}, {1, 3, 2}},
      {{1, 1, 1, 1}, {1, 2, 4, 3}},
      {{1, 2, 1}, {1, 3, 2}},
      {{1, 2, 1, 2}, {1, 3, 4, 2}},
      {{1, 1, 2, 2}, {1, 2, 4, 3}},
      {{1, 2, 3, 1, 2, 3}, {1, 4, 2, 5, 6, 3}},
      {{1, 2, 3, 1, 2, 1, 2, 3}, {4, 1, 6, 2, 7, 5, 8, 3}},
      {{1, 2, 3, 1, 2, 3, 1, 2, 3}, {4, 1, 7, 8, 2, 5, 9, 6, 3}},
      {{7}, {1}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.positions));
    ResetModuleState();
    for (size_t i = 0; i < c.positions.size(); ++i) AddItem(UrlOf(i + 1), u"A", c.positions[i]);
    EXPECT_THAT(RankingWalk(), ElementsAreArray(c.taken));
    // The sentinel ends in the last entry.
    EXPECT_EQ(State().ResultPosition[c.positions.size()], 0);
    EXPECT_EQ(State().ResultOrder[c.positions.size()], 0);
  }
}

TEST_F(RankingTest, SameUrlIsTakenOnceAtItsBestPositionAndListsAllEngines) {
  AddItem(u"a.com", u"A", 1);
  AddItem(u"x.com", u"A", 2);
  AddItem(u"same.com", u"A", 3);
  AddItem(u"same.com", u"B", 1);
  AddItem(u"same.com", u"B", 2);  // an engine that gave the URL twice is listed twice
  BuildEngineLists();
  const ModuleState& state = State();
  EXPECT_EQ(state.ResultEngineList[1], u"A 1");
  EXPECT_EQ(state.ResultEngineList[2], u"A 2");
  for (int k = 3; k <= 5; ++k) EXPECT_EQ(state.ResultEngineList[k], u"A 3,B 1,B 2") << k;

  EXPECT_THAT(RankingWalk(), ElementsAre(1, 4, 2));
}

TEST_F(RankingTest, EngineNamesAreWrittenAsTheyAre) {
  AddItem(u"x", u"C", 4);
  AddItem(u"u", u"Big, one", 2);
  AddItem(u"v", u"C", 10);
  AddItem(u"u", u"B", 1);
  BuildEngineLists();
  EXPECT_EQ(State().ResultEngineList[2], u"Big, one 2,B 1");
  EXPECT_EQ(State().ResultEngineList[4], u"Big, one 2,B 1");
  EXPECT_EQ(State().ResultEngineList[3], u"C 10");
}

TEST_F(RankingTest, TakesAtMostFiftyAndSkippedDuplicatesDoNotCount) {
  // 80 distinct URLs from one engine come out in page order, cut at 50.
  for (int i = 1; i <= 80; ++i) AddItem(UrlOf(i), u"A", i);
  std::vector<int32_t> expected;
  for (int i = 1; i <= 50; ++i) expected.push_back(i);
  EXPECT_THAT(RankingWalk(), ElementsAreArray(expected));

  // Two engines give the same 40 URLs and 20 more each: 80 distinct URLs
  // among 120 items, and the walk still fills 50.
  ResetModuleState();
  for (int i = 1; i <= 60; ++i) AddItem(UrlOf(i), u"A", i);
  for (int i = 1; i <= 60; ++i) AddItem(UrlOf(i <= 40 ? i : 100 + i), u"B", i);
  std::vector<int32_t> taken = RankingWalk();
  ASSERT_EQ(taken.size(), 50u);
  std::vector<std::u16string> urls;
  for (int32_t k : taken) urls.push_back(State().ResultUrl[k]);
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(std::unique(urls.begin(), urls.end()), urls.end());
}

// The forms with arguments work on the lists given, not on the module state.
TEST_F(RankingTest, PureFormsWorkOnTheListsGiven) {
  const std::vector<std::u16string> urls = {u"", u"a", u"b", u"a"};
  const std::vector<std::u16string> engines = {u"", u"A", u"A", u"B"};
  std::vector<int32_t> positions = {0, 2, 3, 1};
  std::vector<int32_t> order = {0, 1, 2, 3};
  std::vector<std::u16string> lists(4);
  BuildEngineLists(3, urls, engines, positions, lists);
  EXPECT_THAT(lists, ElementsAre(u"", u"A 2,B 1", u"A 3", u"A 2,B 1"));
  EXPECT_THAT(RankingWalk(3, positions, order, urls), ElementsAre(3, 2));
  EXPECT_THAT(positions, ElementsAre(3, 2, 1, 0));
  EXPECT_EQ(State().ResultCount, 0);
}

TEST_F(RankingTest, NoItemsTakesNothing) {
  EXPECT_TRUE(RankingWalk().empty());
}

}  // namespace
}  // namespace varnex
