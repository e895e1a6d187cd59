// The suspension of failing engines (on a clock the tests move), the
// statistics kept of every engine, and a search that skips a suspended
// engine and asks it again once its pause is over.
#include "search/engine_health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/text.h"
#include "search/engine_stats.h"
#include "search/search.h"
#include "tests/support/local_engine.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

// Tests name only the fields of an EngineOutcome they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

EngineOutcome Failed(std::u16string name, EngineFailure failure = EngineFailure::kTimeout) {
  return EngineOutcome{.name = std::move(name), .failure = failure};
}
EngineOutcome Answered(std::u16string name, int32_t ms = 10) {
  return EngineOutcome{.name = std::move(name), .answered = true, .ms = ms};
}

// A clock that moves only when told.
struct FakeClock {
  Steady::time_point now = Steady::time_point() + 1000h;
  EngineHealth::Clock Reader() {
    return [this] { return now; };
  }
};

class EngineHealthTest : public ::testing::Test {
 protected:
  // Whether `name` is suspended at `offset` from now, the clock put back.
  bool SuspendedAt(const std::u16string& name, Steady::duration offset) {
    clock_.now += offset;
    const bool suspended = health_.SuspendedUntil(name).has_value();
    clock_.now -= offset;
    return suspended;
  }
  // The pause `name` is in from now: the first whole second at which it
  // may be asked again (0 when it may be asked now).
  std::chrono::seconds Pause(const std::u16string& name) {
    std::chrono::seconds pause{0};
    while (SuspendedAt(name, pause) && pause < 1h) ++pause;
    return pause;
  }

  FakeClock clock_;
  EngineHealth health_{SuspensionPolicy{.failures_to_suspend = 3, .first_pause = 30s, .longest_pause = 10min},
                       clock_.Reader()};
};

TEST_F(EngineHealthTest, FailuresInARowSuspendForAPauseThatDoublesUpToTheLongest) {
  health_.Record(Failed(u"G"));
  health_.Record(Failed(u"G", EngineFailure::kHttpStatus));
  EXPECT_EQ(Pause(u"G"), 0s);
  health_.Record(Failed(u"G", EngineFailure::kRefused));
  EXPECT_EQ(Pause(u"G"), 30s);
  EXPECT_TRUE(SuspendedAt(u"G", 30s - 1ms));
  EXPECT_EQ(health_.Suspended().count(u"G"), 1u);

  // Each failure after a pause doubles the next one, up to ten minutes.
  const std::chrono::seconds expected[] = {60s, 120s, 240s, 480s, 600s, 600s};
  for (std::chrono::seconds pause : expected) {
    clock_.now += Pause(u"G");
    ASSERT_FALSE(health_.SuspendedUntil(u"G"));
    health_.Record(Failed(u"G"));
    EXPECT_EQ(Pause(u"G"), pause);
  }
}

TEST_F(EngineHealthTest, AnswerEndsTheCountAndLateFailuresDoNotLengthenThePause) {
  for (int i = 0; i < 3; ++i) health_.Record(Failed(u"G"));
  // Requests sent before the suspension that fail during it.
  clock_.now += 10s;
  for (int i = 0; i < 50; ++i) health_.Record(Failed(u"G"));
  EXPECT_EQ(Pause(u"G"), 20s);
  // Outcomes of the engine not being asked change nothing.
  clock_.now += 20s;
  for (int i = 0; i < 5; ++i) health_.Record(Failed(u"G", EngineFailure::kSuspended));
  EXPECT_EQ(Pause(u"G"), 0s);
  // An answer ends it all: it takes three failures in a row again.
  health_.Record(Answered(u"G"));
  health_.Record(Failed(u"G"));
  health_.Record(Failed(u"G"));
  EXPECT_EQ(Pause(u"G"), 0s);
  health_.Record(Failed(u"G"));
  EXPECT_EQ(Pause(u"G"), 30s);
  // Engines are apart by name.
  EXPECT_EQ(Pause(u"g"), 0s);
  EXPECT_EQ(health_.Suspended().size(), 1u);
}

TEST(EngineStatsTest, CountsAnswersAndFailuresAndTimesOfTheRecentAnswers) {
  EngineStats stats;
  // 44 slow answers, then 256 that are 1..256 ms: only these last ones count.
  for (int i = 0; i < 44; ++i) stats.Record(Answered(u"A", 100000));
  for (int ms = 1; ms <= 256; ++ms) stats.Record(Answered(u"A", ms));
  stats.Record(Failed(u"A", EngineFailure::kTimeout));
  stats.Record(Failed(u"A", EngineFailure::kTimeout));
  stats.Record(Failed(u"A", EngineFailure::kSuspended));
  stats.Record(Failed(u"B", EngineFailure::kHttpStatus));

  const std::vector<EngineSummary> summaries = stats.Summaries();
  ASSERT_EQ(summaries.size(), 2u);
  const EngineSummary& a = summaries[0];
  EXPECT_EQ(a.name, u"A");
  EXPECT_EQ(a.answers, 300);
  EXPECT_EQ(a.failures[static_cast<size_t>(EngineFailure::kTimeout)], 2);
  EXPECT_EQ(a.failures[static_cast<size_t>(EngineFailure::kSuspended)], 1);
  EXPECT_EQ(a.median_ms, 128);
  EXPECT_EQ(a.p90_ms, 231);
  const EngineSummary& b = summaries[1];
  EXPECT_EQ(b.answers, 0);
  EXPECT_EQ(b.failures[static_cast<size_t>(EngineFailure::kHttpStatus)], 1);
  EXPECT_EQ(b.median_ms, 0);
  EXPECT_EQ(b.p90_ms, 0);

  std::vector<int32_t> one = {7};
  EXPECT_EQ(NearestRank(one, 0.9), 7);
  std::vector<int32_t> none;
  EXPECT_EQ(NearestRank(none, 0.5), 0);
}

// Three engines, Beta failing; a health on a clock the test moves.
class SuspendedSearchTest : public ::testing::Test {
 protected:
  SuspendedSearchTest() : rules_(dir_.Join("rules.db")) {
    std::filesystem::create_directories(dir_.path() / "cache" / "data");
    std::filesystem::create_directories(dir_.path() / "cache" / "keyword");
    engine_.Serve("/a", {.body = varnex_test::ResultPage({{"http://a.example/1", "A", "a"}})});
    engine_.Serve("/b", {.body = "down", .status = 503});
    engine_.Serve("/c", {.body = varnex_test::ResultPage({{"http://c.example/1", "C", "c"}})});
    const char* names[] = {"Alpha", "Beta", "Gamma"};
    const char* paths[] = {"/a", "/b", "/c"};
    for (int i = 0; i < 3; ++i) {
      rules_.Add(varnex_test::PageRule(i + 1, "news", names[i], engine_.Url(paths[i]), "utf-8"));
    }
    options_.health = &health_;
    options_.stats = &stats_;
  }

  std::vector<EngineOutcome> Run() {
    Search search;
    search.Config(u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()),
                  platform::Utf8ToUtf16(dir_.Join("cache")));
    return search.Find(u"news", u"中国", options_).engine_outcomes;
  }

  size_t BetaRequests() const {
    size_t count = 0;
    for (const auto& request : engine_.Requests()) count += request.target == "/b";
    return count;
  }

  varnex_test::TempDir dir_;
  varnex_test::RuleDatabase rules_;
  varnex_test::LocalEngine engine_;
  FakeClock clock_;
  EngineHealth health_{SuspensionPolicy{}, clock_.Reader()};
  EngineStats stats_;
  SearchOptions options_;
};

TEST_F(SuspendedSearchTest, SuspendedEngineIsNotAskedUntilItsPauseIsOver) {
  for (int i = 0; i < 3; ++i) {
    const std::vector<EngineOutcome> outcomes = Run();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[1].failure, EngineFailure::kHttpStatus);
    EXPECT_EQ(outcomes[1].status, 503);
  }
  EXPECT_EQ(BetaRequests(), 3u);

  // Suspended: from now on Beta would hold the search to its whole wait if
  // it were asked.
  engine_.Serve("/b", {.never_answers = true});
  const auto start = Steady::now();
  std::vector<EngineOutcome> outcomes = Run();
  EXPECT_LT(Steady::now() - start, 4s);  // only to catch a search that waited for Beta
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0].answered);
  EXPECT_TRUE(outcomes[2].answered);
  EXPECT_EQ(outcomes[1].name, u"Beta");
  EXPECT_EQ(outcomes[1].failure, EngineFailure::kSuspended);
  EXPECT_EQ(outcomes[1].ms, 0);
  ASSERT_TRUE(outcomes[1].suspended_until);
  // By the wall clock, within the pause of 30 s from now.
  const auto now = std::chrono::system_clock::now();
  EXPECT_GT(*outcomes[1].suspended_until, now);
  EXPECT_LE(*outcomes[1].suspended_until, now + 30s);
  EXPECT_EQ(BetaRequests(), 3u);

  // Once the pause is over it is asked again, and its answer ends the count.
  engine_.Serve("/b", {.body = varnex_test::ResultPage({{"http://b.example/1", "B", "b"}})});
  clock_.now += 30s;
  outcomes = Run();
  EXPECT_EQ(BetaRequests(), 4u);
  EXPECT_TRUE(outcomes[1].answered);
  EXPECT_EQ(outcomes[1].items, 1);
  EXPECT_FALSE(health_.SuspendedUntil(u"Beta"));

  const std::vector<EngineSummary> summaries = stats_.Summaries();
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[1].name, u"Beta");
  EXPECT_EQ(summaries[1].answers, 1);
  EXPECT_EQ(summaries[1].failures[static_cast<size_t>(EngineFailure::kHttpStatus)], 3);
  EXPECT_EQ(summaries[1].failures[static_cast<size_t>(EngineFailure::kSuspended)], 1);
  EXPECT_EQ(summaries[0].answers, 5);
}

// The published call asks every engine, however often it failed.
TEST_F(SuspendedSearchTest, PublishedSearchNeverSuspends) {
  auto search = platform::CreateObject("Varnex.Search");
  search->Invoke("Config", {u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()),
                            platform::Utf8ToUtf16(dir_.Join("cache"))});
  for (int i = 0; i < 5; ++i) search->Invoke("Search", {u"news", u"中国"});
  EXPECT_EQ(BetaRequests(), 5u);
}

}  // namespace
}  // namespace varnex
