// How the pages tell of the engines: the "engines" list of /api/search, the
// line under the results naming the engines that failed, and the engine
// statistics pages. Engine names come from the catalogue, so a hostile one
// must stay text everywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "web/answer_json.h"
#include "web/search_page.h"
#include "web/stats_page.h"

// Tests name only the fields of an EngineOutcome they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using varnex::EngineFailure;
using varnex::EngineOutcome;

// The name contains markup, quotes and an entity, so every output can be checked for raw or
// double-decoded text.
constexpr char16_t kHostileName[] = u"<script>\"E\"&amp;</script>";

// The process's time zone set to `zone` (a POSIX TZ value) while it lives.
class ZoneScope {
 public:
  // setenv alone does not change what the localtime functions use, so tzset is called right after
  // it.
  explicit ZoneScope(const char* zone) {
    // The value is copied because the pointer getenv returns may no longer be valid after setenv.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Restores the earlier TZ, or removes it if there was none, then calls tzset again so later
  // tests see the old zone.
  ~ZoneScope() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Times are shown in the machine's zone, eight hours ahead of UTC here.
class EngineReportTest : public ::testing::Test {
  // In POSIX notation "CST-8" means eight hours ahead of UTC, so every time printed in this
  // fixture carries UTC+08:00.
  ZoneScope zone_{"CST-8"};
};

// 14:03:12 today, by the machine's local time.
std::chrono::system_clock::time_point LocalTime(int hour, int minute, int second) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The date is today's local date. Only the clock fields are replaced, and tm_isdst set to -1
  // lets mktime decide on daylight saving time.
  localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Five outcomes: one answer and four different failures. Fields left unset take their defaults,
// which the JSON shows as answered false, ms 0 and items 0.
std::vector<EngineOutcome> Outcomes() {
  return {
      {.name = u"Alpha", .answered = true, .ms = 120, .items = 10},
      {.name = u"Beta", .ms = 80, .failure = EngineFailure::kHttpStatus, .status = 503},
      {.name = u"Gamma", .ms = 2000, .failure = EngineFailure::kTimeout},
      {.name = u"Delta", .failure = EngineFailure::kSuspended, .suspended_until = LocalTime(14, 3, 12)},
      {.name = kHostileName, .ms = 5, .failure = EngineFailure::kRefused},
  };
}

// There is a single result item so that the answer counts as found with something to show.
SearchAnswer AnswerWithEngines() {
  SearchAnswer answer;
  answer.sort = u"web";
  answer.query = u"q";
  answer.found = true;
  answer.results = ToResultItems({{u"T", u"C", u"x.com/a", {{u"Alpha", 1}}}});
  answer.engines = Outcomes();
  return answer;
}

// The expected list shows that failure appears only for failed engines, status only for the
// HTTP-status failure, and the suspension time in local time with its offset. The hostile name
// stays as raw text in JSON, where only JSON escaping applies.
TEST_F(EngineReportTest, JsonListsEveryEngineWithWhatBefellIt) {
  const Json json = Json::parse(AnswerToJson(AnswerWithEngines()));
  const Json expected = Json::parse(R"([
    {"name": "Alpha", "answered": true, "ms": 120, "items": 10},
    {"name": "Beta", "answered": false, "ms": 80, "items": 0, "failure": "http_status", "status": 503},
    {"name": "Gamma", "answered": false, "ms": 2000, "items": 0, "failure": "timeout"},
    {"name": "Delta", "answered": false, "ms": 0, "items": 0, "failure": "suspended",
     "suspended_until": "14:03:12 UTC+08:00"},
    {"name": "<script>\"E\"&amp;</script>", "answered": false, "ms": 5, "items": 0, "failure": "refused"}
  ])");
  EXPECT_EQ(json["engines"], expected);

  // An answer whose engines are not known (a fresh cache file) has no list.
  SearchAnswer cached = AnswerWithEngines();
  // Once engines is reset the key is left out altogether, rather than written as an empty list.
  cached.engines.reset();
  EXPECT_FALSE(Json::parse(AnswerToJson(cached)).contains("engines"));
}

TEST_F(EngineReportTest, PageNamesTheEnginesThatFailedInOneEscapedLine) {
  const SearchAnswer answer = AnswerWithEngines();
  const SearchForm form{{u"web"}, u"web", u"q"};
  const std::string english = RenderSearchPage(Language::kEnglish, form, &answer);
  // Failed engines appear in outcome order, joined by "; ". The hostile name is escaped once, so
  // its "&amp;" becomes "&amp;amp;" and is not decoded.
  EXPECT_THAT(english, HasSubstr("<p class=\"note engines-failed\">Beta answered HTTP 503; Gamma did not answer in "
                                 "time; Delta suspended until 14:03:12 UTC+08:00; &lt;script&gt;&quot;E&quot;&amp;amp;&lt;/"
                                 "script&gt; could not be reached</p>"));
  EXPECT_THAT(english, Not(HasSubstr("<script>")));
  // Alpha answered, so no phrase names it.
  EXPECT_THAT(english, Not(HasSubstr("Alpha did")));
  const std::string chinese = RenderSearchPage(Language::kChinese, form, &answer);
  // The Chinese line uses a full-width semicolon between engines.
  EXPECT_THAT(chinese, HasSubstr("Beta 返回 HTTP 503；Gamma 未及时回应；Delta 暂停至 14:03:12 UTC+08:00"));

  // Nothing to say when every engine answered, or when they are not known.
  SearchAnswer quiet = answer;
  // Only answered engines, and then no engine list at all: both leave out the failed-engines
  // paragraph.
  quiet.engines = {{.name = u"Alpha", .answered = true}};
  EXPECT_THAT(RenderSearchPage(Language::kEnglish, form, &quiet), Not(HasSubstr("engines-failed")));
  quiet.engines.reset();
  EXPECT_THAT(RenderSearchPage(Language::kEnglish, form, &quiet), Not(HasSubstr("engines-failed")));
}

TEST_F(EngineReportTest, StatisticsPagesShowCountsTimesAndSuspensions) {
  varnex::EngineStats stats;
  // Three answers at 100, 200 and 300 ms give a median of 200 and a p90 of 300, which are checked
  // below.
  for (int ms : {100, 200, 300}) stats.Record({.name = u"Alpha", .answered = true, .ms = ms});
  stats.Record({.name = kHostileName, .failure = EngineFailure::kTimeout});
  stats.Record({.name = kHostileName, .failure = EngineFailure::kTimeout});
  stats.Record({.name = kHostileName, .failure = EngineFailure::kTooLarge});
  // Delta is suspended though this process has not counted it yet.
  const EngineStatsView view = MakeEngineStatsView(
      &stats, {{kHostileName, LocalTime(9, 5, 0)}, {u"Delta", LocalTime(14, 3, 12)}});

  const Json json = Json::parse(StatsToJson(view));
  EXPECT_EQ(json["kept"], true);
  // Three engines: the hostile one, Alpha and Delta, in the order the indexes below expect.
  ASSERT_EQ(json["engines"].size(), 3u);
  const Json& hostile = json["engines"][0];
  EXPECT_EQ(hostile["name"], "<script>\"E\"&amp;</script>");
  EXPECT_EQ(hostile["answers"], 0);
  EXPECT_EQ(hostile["failures"]["timeout"], 2);
  EXPECT_EQ(hostile["failures"]["too_large"], 1);
  EXPECT_EQ(hostile["failures"]["refused"], 0);
  // Failure kinds with no count still appear, such as refused at 0, but no "none" kind does.
  EXPECT_FALSE(hostile["failures"].contains("none"));
  EXPECT_EQ(hostile["suspended"], true);
  EXPECT_EQ(hostile["suspended_until"], "09:05:00 UTC+08:00");
  const Json& alpha = json["engines"][1];
  EXPECT_EQ(alpha["name"], "Alpha");
  EXPECT_EQ(alpha["answers"], 3);
  EXPECT_EQ(alpha["median_ms"], 200);
  EXPECT_EQ(alpha["p90_ms"], 300);
  EXPECT_EQ(alpha["suspended"], false);
  EXPECT_TRUE(alpha["suspended_until"].is_null());
  EXPECT_EQ(json["engines"][2]["name"], "Delta");
  EXPECT_EQ(json["engines"][2]["suspended_until"], "14:03:12 UTC+08:00");

  const std::string html = RenderStatsPage(Language::kEnglish, view);
  EXPECT_THAT(html, HasSubstr("<link rel=\"stylesheet\""));
  EXPECT_THAT(html, HasSubstr("<th scope=\"row\">&lt;script&gt;&quot;E&quot;&amp;amp;&lt;/script&gt;</th>"));
  // The HTML cell shows kinds with counts as "name count".
  EXPECT_THAT(html, HasSubstr("<td>timeout 2, too_large 1</td>"));
  // Alpha's row reads: no state note, 3 answers, 0 failures, median, p90 and "asked".
  EXPECT_THAT(html, HasSubstr("<th scope=\"row\">Alpha</th><td></td><td class=\"number\">3</td><td>0</td>"
                              "<td class=\"number\">200 ms</td><td class=\"number\">300 ms</td><td>asked</td>"));
  EXPECT_THAT(html, HasSubstr("<td>suspended until 14:03:12 UTC+08:00</td>"));
  EXPECT_THAT(html, Not(HasSubstr("<script>")));

  // A process without a worker keeps no figures, and says so.
  const EngineStatsView none = MakeEngineStatsView(nullptr, {});
  // With no stats object, kept is false and the engine list is empty.
  EXPECT_EQ(Json::parse(StatsToJson(none)), Json::parse(R"({"kept": false, "engines": []})"));
  EXPECT_THAT(RenderStatsPage(Language::kEnglish, none), HasSubstr("runs no searches of its own"));
}

// The same instant is shown in four zones. IST-5:30 gives 17:30 labelled UTC+05:30, EST5 gives
// 07:00 labelled UTC-05:00, and a zero offset is labelled plain UTC.
TEST(LocalClockTimeTest, NamesTheZoneByItsOffset) {
  struct Case {
    const char* zone;
    const char* text;
  } cases[] = {
      {"UTC0", "12:00:00 UTC"},
      {"CST-8", "20:00:00 UTC+08:00"},
      {"IST-5:30", "17:30:00 UTC+05:30"},
      {"EST5", "07:00:00 UTC-05:00"},
  };
  for (const Case& c : cases) {
    // The zone is set for this case only and restored when the iteration ends.
    ZoneScope zone(c.zone);
    // 2023-11-14 12:00:00 UTC.
    EXPECT_EQ(varnex::LocalClockTime(std::chrono::system_clock::from_time_t(1699963200)), c.text) << c.zone;
  }
}

}  // namespace
}  // namespace web
