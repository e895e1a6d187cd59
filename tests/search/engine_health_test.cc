// The suspension of failing engines (on a clock the tests move), the
// statistics kept of every engine, and a search that skips a suspended
// engine and asks it again once its pause is over.
#include "search/engine_health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation.h"
#include "platform/text.h"
#include "search/engine_stats.h"
#include "search/search.h"
#include "tests/support/local_engine.h"
#include "tests/support/loopback_port.h"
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
EngineOutcome WithStatus(std::u16string name, int32_t status) {
  return EngineOutcome{.name = std::move(name), .failure = EngineFailure::kHttpStatus, .status = status};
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
  health_.Record(WithStatus(u"G", 503));
  EXPECT_EQ(Pause(u"G"), 0s);
  health_.Record(Failed(u"G", EngineFailure::kRefused));
  EXPECT_EQ(Pause(u"G"), 30s);
  EXPECT_TRUE(SuspendedAt(u"G", 30s - 1ms));
  EXPECT_EQ(health_.Suspended().count(u"G"), 1u);

  // Each failed trial after a pause doubles the next one, up to ten minutes.
  const std::chrono::seconds expected[] = {60s, 120s, 240s, 480s, 600s, 600s};
  for (std::chrono::seconds pause : expected) {
    clock_.now += Pause(u"G");
    ASSERT_FALSE(health_.SuspendedUntil(u"G"));
    ASSERT_EQ(health_.Admit(u"G").kind, EngineHealth::Admission::Kind::kTrial);
    health_.Record(Failed(u"G"), /*trial=*/true);
    EXPECT_EQ(Pause(u"G"), pause);
  }
}

// Only what says the engine is unwell counts: no connection, a time-out, a
// 5xx status, 429. What the engine answers to one keyword (a 4xx, a page
// without items, a page its rule cannot read) ends the count instead; an
// "other" failure does neither.
TEST_F(EngineHealthTest, OnlyWhatSaysTheEngineIsUnwellCounts) {
  struct Case {
    const char* name;
    EngineOutcome outcome;
    bool counts;
  };
  const Case cases[] = {
      {"refused", Failed(u"G", EngineFailure::kRefused), true},
      {"tls", Failed(u"G", EngineFailure::kTls), true},
      {"timeout", Failed(u"G", EngineFailure::kTimeout), true},
      {"500", WithStatus(u"G", 500), true},
      {"503", WithStatus(u"G", 503), true},
      {"429", WithStatus(u"G", 429), true},
      {"403", WithStatus(u"G", 403), false},
      {"404", WithStatus(u"G", 404), false},
      {"400", WithStatus(u"G", 400), false},
      {"nothing found", Answered(u"G"), false},
      {"markers", Failed(u"G", EngineFailure::kMarkers), false},
      {"undecodable", Failed(u"G", EngineFailure::kUndecodable), false},
      {"too large", Failed(u"G", EngineFailure::kTooLarge), false},
      {"other", Failed(u"G", EngineFailure::kOther), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHealth health{SuspensionPolicy{}, clock_.Reader()};
    for (int i = 0; i < 5; ++i) health.Record(c.outcome);
    EXPECT_EQ(health.SuspendedUntil(u"G").has_value(), c.counts);
    EXPECT_EQ(health.Admit(u"G").kind, c.counts ? EngineHealth::Admission::Kind::kSkip
                                                : EngineHealth::Admission::Kind::kAsk);
    // Between two failures, an answer to one keyword ends the count; an
    // "other" failure leaves it.
    EngineHealth between{SuspensionPolicy{}, clock_.Reader()};
    between.Record(Failed(u"G", EngineFailure::kRefused));
    between.Record(Failed(u"G", EngineFailure::kRefused));
    between.Record(c.outcome);
    between.Record(Failed(u"G", EngineFailure::kRefused));
    const bool ends_count = !c.counts && c.outcome.failure != EngineFailure::kOther;
    EXPECT_EQ(between.SuspendedUntil(u"G").has_value(), !ends_count);
  }
}

// When a pause ends, one search tries the engine while the others still skip
// it; the trial's outcome decides. A trial given back lets the next search
// try.
TEST_F(EngineHealthTest, OneTrialAfterThePauseDecides) {
  using Kind = EngineHealth::Admission::Kind;
  for (int i = 0; i < 3; ++i) health_.Record(Failed(u"G", EngineFailure::kRefused));
  EXPECT_EQ(health_.Admit(u"G").kind, Kind::kSkip);
  clock_.now += 30s;

  EXPECT_EQ(health_.Admit(u"G").kind, Kind::kTrial);
  for (int i = 0; i < 3; ++i) {
    const EngineHealth::Admission other = health_.Admit(u"G");
    EXPECT_EQ(other.kind, Kind::kSkip);
    EXPECT_TRUE(other.until.has_value());
  }
  EXPECT_TRUE(health_.SuspendedUntil(u"G"));
  EXPECT_EQ(health_.Suspended().count(u"G"), 1u);
  // A late failure of a request sent before does not decide.
  health_.Record(Failed(u"G", EngineFailure::kRefused));
  EXPECT_EQ(health_.Admit(u"G").kind, Kind::kSkip);
  // The trial failed: the next pause, twice as long.
  health_.Record(Failed(u"G", EngineFailure::kTimeout), /*trial=*/true);
  EXPECT_EQ(Pause(u"G"), 60s);

  clock_.now += 60s;
  EXPECT_EQ(health_.Admit(u"G").kind, Kind::kTrial);
  health_.EndTrial(u"G");  // its search was abandoned
  EXPECT_EQ(health_.Admit(u"G").kind, Kind::kTrial);
  health_.Record(Failed(u"G", EngineFailure::kOther), /*trial=*/true);  // says nothing
  EXPECT_EQ(health_.Admit(u"G").kind, Kind::kTrial);
  health_.Record(WithStatus(u"G", 404), /*trial=*/true);  // it answers
  for (int i = 0; i < 3; ++i) EXPECT_EQ(health_.Admit(u"G").kind, Kind::kAsk);
  EXPECT_FALSE(health_.SuspendedUntil(u"G"));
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

// Shared with other processes: the pauses begun here and the answers after
// one are handed out once; a pause from elsewhere is taken in (never
// shortened) and ends with a trial here; one ended elsewhere ends here.
TEST_F(EngineHealthTest, SharesPausesWithOtherProcesses) {
  health_.Share();
  for (int i = 0; i < 3; ++i) health_.Record(Failed(u"G"));
  using Changes = std::map<std::u16string, std::chrono::milliseconds>;
  EXPECT_EQ(health_.TakeChanges(), (Changes{{u"G", 30s}}));
  EXPECT_TRUE(health_.TakeChanges().empty());

  // Another process suspended H for 100 s; G's longer pause elsewhere
  // extends it here, and a shorter one does not shorten it.
  health_.ApplyShared(u"H", 100s);
  health_.ApplyShared(u"G", 50s);
  health_.ApplyShared(u"G", 10s);
  EXPECT_EQ(Pause(u"H"), 100s);
  EXPECT_EQ(Pause(u"G"), 50s);
  EXPECT_EQ(health_.Admit(u"H").kind, EngineHealth::Admission::Kind::kSkip);

  // Elsewhere a trial found G well: here the next search is the trial, and
  // its answer is handed out as a change.
  health_.ApplyShared(u"G", 0ms);
  EXPECT_EQ(Pause(u"G"), 0s);
  EXPECT_EQ(health_.Admit(u"G").kind, EngineHealth::Admission::Kind::kTrial);
  health_.Record(Answered(u"G"), true);
  EXPECT_EQ(health_.TakeChanges(), (Changes{{u"G", 0ms}}));

  // A pause begun here and not yet handed out is not ended by the others'
  // silence.
  for (int i = 0; i < 3; ++i) health_.Record(Failed(u"K"));
  health_.ApplyShared(u"K", 0ms);
  EXPECT_EQ(Pause(u"K"), 30s);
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
  // Oldest first, so that the newest can be taken from the end.
  ASSERT_EQ(a.recent_ms.size(), kAnswerTimeWindow);
  EXPECT_EQ(a.recent_ms.front(), 1);
  EXPECT_EQ(a.recent_ms.back(), 256);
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

// An engine's outcome in a search of `sort`: answered unless `failure`
// says otherwise.
EngineOutcome Seen(std::u16string sort, std::u16string name, int32_t ms, int32_t items = 0,
                   EngineFailure failure = EngineFailure::kNone) {
  EngineOutcome outcome;
  outcome.sort = std::move(sort);
  outcome.name = std::move(name);
  outcome.answered = failure == EngineFailure::kNone;
  outcome.ms = ms;
  outcome.items = items;
  outcome.failure = failure;
  return outcome;
}

// One engine name in two Sorts: two rules with figures of their own; the
// summaries of several workers merge rule by rule.
TEST(EngineStatsTest, KeepsSortsApartAndMergesTheSummariesOfSeveralProcesses) {
  EngineStats first, second;
  for (int ms = 1; ms <= 200; ++ms) first.Record(Seen(u"web", u"A", ms));
  first.Record(Seen(u"news", u"A", 5000, 0, EngineFailure::kTimeout));
  for (int ms = 1001; ms <= 1200; ++ms) second.Record(Seen(u"web", u"A", ms, 60));
  const std::vector<EngineSummary> alone = first.Summaries();
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_EQ(alone[0].sort, u"news");
  EXPECT_EQ(alone[0].requests, 1);
  EXPECT_EQ(alone[0].answers, 0);
  EXPECT_EQ(alone[1].sort, u"web");
  EXPECT_EQ(alone[1].answers, 200);
  EXPECT_EQ(alone[1].seconds_buckets[0], 50);  // up to 50 ms

  const std::vector<EngineSummary> merged = MergeEngineSummaries({first.Summaries(), second.Summaries()});
  ASSERT_EQ(merged.size(), 2u);
  const EngineSummary& web = merged[1];
  EXPECT_EQ(web.sort, u"web");
  EXPECT_EQ(web.requests, 400);
  EXPECT_EQ(web.answers, 400);
  EXPECT_DOUBLE_EQ(web.items_sum, 200 * 60);
  EXPECT_EQ(web.items_buckets.back(), 0);
  EXPECT_EQ(web.items_buckets[kEngineItemsBounds.size() - 1], 200);  // 50 < 60 <= 100
  // Half of the window from each: the newest 128 answers of both.
  EXPECT_EQ(web.recent_ms.size(), kAnswerTimeWindow);
  EXPECT_EQ(web.median_ms, 200);
  EXPECT_EQ(web.p90_ms, 1175);
  EXPECT_EQ(merged[0].failures[static_cast<size_t>(EngineFailure::kTimeout)], 1);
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

// A firewall's 403 to one keyword is that keyword's outcome: however often
// it comes, the engine stays asked for everyone.
TEST_F(SuspendedSearchTest, RefusalOfOneKeywordNeverSuspends) {
  engine_.Serve("/b", {.body = "forbidden", .status = 403});
  for (int i = 0; i < 6; ++i) {
    const std::vector<EngineOutcome> outcomes = Run();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[1].failure, EngineFailure::kHttpStatus);
    EXPECT_EQ(outcomes[1].status, 403);
  }
  EXPECT_EQ(BetaRequests(), 6u);
  EXPECT_FALSE(health_.SuspendedUntil(u"Beta"));
}

// Refused connections suspend the engine; once the pause is over, one search
// tries it while a search beside it still skips it, and the trial decides.
TEST_F(SuspendedSearchTest, RefusedConnectionsSuspendAndOneTrialFollowsThePause) {
  varnex_test::ClosedPort nobody;
  rules_.Add(varnex_test::PageRule(4, "closed", "Beta", nobody.Url(), "utf-8"));
  for (int i = 0; i < 3; ++i) {
    Search search;
    search.Config(u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()),
                  platform::Utf8ToUtf16(dir_.Join("cache")));
    const std::vector<EngineOutcome> outcomes = search.Find(u"closed", u"中国", options_).engine_outcomes;
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].failure, EngineFailure::kRefused);
  }
  EXPECT_TRUE(health_.SuspendedUntil(u"Beta"));
  EXPECT_EQ(Run()[1].failure, EngineFailure::kSuspended);
  EXPECT_EQ(BetaRequests(), 0u);

  // After the pause: the trial hangs on Beta until its time limit.
  clock_.now += 30s;
  engine_.Serve("/b", {.never_answers = true});
  options_.engine_timeout = 1500ms;
  std::vector<EngineOutcome> trial;
  std::thread trying([&] { trial = Run(); });
  for (int i = 0; i < 500 && BetaRequests() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(BetaRequests(), 1u);
  const std::vector<EngineOutcome> beside = Run();
  EXPECT_EQ(beside[1].failure, EngineFailure::kSuspended);
  EXPECT_TRUE(beside[0].answered);
  trying.join();
  EXPECT_EQ(trial[1].failure, EngineFailure::kTimeout);
  EXPECT_EQ(BetaRequests(), 1u);
  // It failed: suspended again, for the doubled pause.
  clock_.now += 59s;
  EXPECT_TRUE(health_.SuspendedUntil(u"Beta"));
  clock_.now += 1s;
  EXPECT_FALSE(health_.SuspendedUntil(u"Beta"));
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
