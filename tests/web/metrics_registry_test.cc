/*
 * Checks a metrics registry that holds counter, gauge and histogram families and renders them as
 * text, and the ServeMetrics layer that turns engine figures into labelled series. Each test adds
 * families, takes a child series from a family with With (one value per declared label), updates
 * it, renders the whole registry, and reads the text back with ParseExposition. Every value check
 * relies on that parse having no errors. Names, labels and bucket bounds are checked when a family
 * is added, and label counts when a child is taken.
 */
#include "web/metrics_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/error.h"
#include "tests/support/metrics_exposition.h"
#include "web/serve_metrics.h"

namespace web {
namespace {

using ::testing::HasSubstr;
using varnex_test::ParseExposition;

// The help text holds a newline and a backslash, which the HELP line must show escaped; the
// histogram gets three bounds plus the implied +Inf bucket.
TEST(MetricsRegistryTest, RendersEveryKindInTheTextFormat) {
  MetricsRegistry registry;
  // With({"a"}) picks the child for route=a, and Add(3) raises it by 3, so the rendered sample is
  // t_requests_total{route="a"} 3.
  registry.AddCounter("t_requests_total", "Requests.\nSecond line \\ too.", {"route"}).With({"a"}).Add(3);
  // A family with no labels has one child, reached with an empty value list; a gauge may hold a
  // negative value.
  registry.AddGauge("t_level", "A level.").With({}).Set(-2.5);
  Histogram& times = registry.AddHistogram("t_seconds", "Times.", {0.1, 1, 10}).With({});
  // Five observations: 0.05 and 0.1 fall at or under 0.1, 0.5 and 1.0 at or under 1, and 100 only
  // under +Inf. Buckets are cumulative, so they read 2, 4, 4, 5, and the sum is
  // 0.05+0.1+0.5+1.0+100 = 101.65.
  for (double value : {0.05, 0.1, 0.5, 1.0, 100.0}) times.Observe(value);

  const std::string text = registry.Render();
  const varnex_test::Exposition exposition = ParseExposition(text);
  // The rendered text is printed beside the parser's errors on failure, so the bad line can be
  // seen.
  EXPECT_TRUE(exposition.errors.empty()) << varnex_test::DescribeErrors(exposition) << text;
  EXPECT_THAT(text, HasSubstr("# HELP t_requests_total Requests.\\nSecond line \\\\ too.\n"
                              "# TYPE t_requests_total counter\nt_requests_total{route=\"a\"} 3\n"));
  EXPECT_EQ(exposition.types.at("t_level"), "gauge");
  EXPECT_EQ(exposition.Value("t_level"), -2.5);
  // "le" is inclusive: 0.1 counts in the 0.1 bucket, 1 in the 1 bucket.
  EXPECT_EQ(exposition.Value("t_seconds_bucket", {{"le", "0.1"}}), 2);
  // 0.5 and 1.0 are added to the two of the 0.1 bucket, giving 4.
  EXPECT_EQ(exposition.Value("t_seconds_bucket", {{"le", "1"}}), 4);
  // Nothing falls between 1 and 10, so the 10 bucket repeats the 4.
  EXPECT_EQ(exposition.Value("t_seconds_bucket", {{"le", "10"}}), 4);
  EXPECT_EQ(exposition.Value("t_seconds_bucket", {{"le", "+Inf"}}), 5);
  EXPECT_EQ(exposition.Value("t_seconds_count"), 5);
  // EXPECT_DOUBLE_EQ is used because the floating-point sum of the five values need not be exactly
  // 101.65.
  EXPECT_DOUBLE_EQ(*exposition.Value("t_seconds_sum"), 101.65);
}

// max_children=4 leaves room for three named children and the overflow child "other", while six
// distinct values are taken.
TEST(MetricsRegistryTest, EscapesLabelValuesAndBoundsTheChildren) {
  MetricsRegistry registry;
  Family<Counter>& family = registry.AddCounter("t_total", "T.", {"name"}, /*max_children=*/4);
  // In order, the first three values get children of their own and the last three all land under
  // name="other".
  const std::string hostile[] = {"quote \" here", "back\\slash", "line\nbreak", "中文", "more", "most"};
  for (const std::string& value : hostile) family.With({value}).Add();
  const std::string text = registry.Render();
  const varnex_test::Exposition exposition = ParseExposition(text);
  EXPECT_TRUE(exposition.errors.empty()) << varnex_test::DescribeErrors(exposition) << text;
  EXPECT_THAT(text, HasSubstr("t_total{name=\"quote \\\" here\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("t_total{name=\"back\\\\slash\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("t_total{name=\"line\\nbreak\"} 1\n"));
  // Three named children, and every later value under "other".
  EXPECT_EQ(exposition.Value("t_total", {{"name", "other"}}), 3);
  // Four samples in all, three named children and "other", so the cap bounds the number of
  // rendered series.
  EXPECT_EQ(exposition.samples.size(), 4u);
}

// Each refusal throws platform::Error: a name used twice, a name that starts with a digit, a label
// with a hyphen, a histogram label named le (which its bucket lines use themselves), unsorted
// bounds, and a child asked for with two values for one label.
TEST(MetricsRegistryTest, RefusesNamesTheFormatDoesNotAllow) {
  MetricsRegistry registry;
  // Registers t_total once, so that the next call is a duplicate.
  registry.AddCounter("t_total", "T.");
  EXPECT_THROW(registry.AddCounter("t_total", "Again."), platform::Error);
  EXPECT_THROW(registry.AddCounter("9lives", "T."), platform::Error);
  EXPECT_THROW(registry.AddGauge("t_gauge", "T.", {"bad-label"}), platform::Error);
  EXPECT_THROW(registry.AddHistogram("t_h", "T.", {1, 2}, {"le"}), platform::Error);
  EXPECT_THROW(registry.AddHistogram("t_unsorted", "T.", {2, 1}), platform::Error);
  // The family registers without error; the throw comes from With, whose value count must match
  // the one declared label.
  EXPECT_THROW(registry.AddCounter("t_labels", "T.", {"a"}).With({"x", "y"}), platform::Error);
}

// Four threads each add 10000 to the counter and observe 0 and 1 in turn. The totals must come out
// exact, so no concurrent update may be lost.
TEST(MetricsRegistryTest, UpdatesFromManyThreadsAddUp) {
  MetricsRegistry registry;
  Counter& counter = registry.AddCounter("t_total", "T.").With({});
  Histogram& histogram = registry.AddHistogram("t_h", "T.", {1}).With({});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        counter.Add();
        // i % 2 gives 5000 zeros and 5000 ones per thread, so the sum over four threads is 4 ×
        // 5000 = 20000.
        histogram.Observe(i % 2);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const varnex_test::Exposition exposition = ParseExposition(registry.Render());
  // 4 threads × 10000 additions = 40000.
  EXPECT_EQ(exposition.Value("t_total"), 40000);
  EXPECT_EQ(exposition.Value("t_h_count"), 40000);
  EXPECT_EQ(exposition.Value("t_h_sum"), 20000);
}

// An engine's outcome in a search of `sort`: answered unless `failure`
// says otherwise.
varnex::EngineOutcome Seen(std::u16string sort, std::u16string name, int32_t ms, int32_t items = 0,
                   varnex::EngineFailure failure = varnex::EngineFailure::kNone) {
  varnex::EngineOutcome outcome;
  outcome.sort = std::move(sort);
  outcome.name = std::move(name);
  // answered is derived from failure instead of being passed in, so a failing outcome can never
  // also count as answered.
  outcome.answered = failure == varnex::EngineFailure::kNone;
  outcome.ms = ms;
  outcome.items = items;
  outcome.failure = failure;
  return outcome;
}

// The engine series come from the figures when the metrics are asked for:
// two rules of one engine name in different Sorts are two series, and a
// suspension shows per engine name.
TEST(ServeMetricsTest, WritesEngineSeriesBySortAndEngine) {
  using varnex::EngineFailure;
  varnex::EngineStats stats;
  // web/Alpha: one answer in 120 ms with 10 items, and one timeout at 5000 ms with no items.
  stats.Record(Seen(u"web", u"Alpha", 120, 10));
  stats.Record(Seen(u"web", u"Alpha", 5000, 0, EngineFailure::kTimeout));
  // news/Alpha is a series of its own, separate from web/Alpha although the engine name is the
  // same.
  stats.Record(Seen(u"news", u"Alpha", 30, 3));
  // The quotes in the engine name test label escaping; this outcome is an HTTP-status failure.
  stats.Record(Seen(u"news", u"Beta \"B\"", 30, 0, EngineFailure::kHttpStatus));
  // The suspended outcome is recorded, yet the checks below find only one request for news/Beta,
  // the HTTP failure.
  stats.Record(Seen(u"news", u"Beta \"B\"", 0, 0, EngineFailure::kSuspended));
  // A fixed point 1700000000 s after the system clock's epoch, which the until-seconds gauge must
  // report unchanged.
  const auto until = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  ServeMetrics metrics;
  // The callback captures stats by reference and lists only Beta as suspended, so Alpha must still
  // render both suspension gauges, at zero.
  metrics.WatchEngines([&] {
    return varnex::EngineFigures{.kept = true, .site = false, .rules = stats.Summaries(), .suspended = {{u"Beta \"B\"", until}}};
  });
  const std::string text = metrics.Render();
  const varnex_test::Exposition exposition = ParseExposition(text);
  EXPECT_TRUE(exposition.errors.empty()) << varnex_test::DescribeErrors(exposition) << text;
  EXPECT_EQ(exposition.Value("varnex_engine_requests_total", {{"sort", "web"}, {"engine", "Alpha"}}), 2);
  EXPECT_EQ(exposition.Value("varnex_engine_requests_total", {{"sort", "news"}, {"engine", "Alpha"}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_outcomes_total",
                             {{"sort", "web"}, {"engine", "Alpha"}, {"outcome", "timeout"}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_outcomes_total",
                             {{"sort", "news"}, {"engine", "Alpha"}, {"outcome", "answered"}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_outcomes_total",
                             {{"sort", "news"}, {"engine", "Beta \"B\""}, {"outcome", "http_error"}}), 1);
  // Not asked while suspended: no request, no outcome.
  EXPECT_EQ(exposition.Value("varnex_engine_requests_total", {{"sort", "news"}, {"engine", "Beta \"B\""}}), 1);
  // The 120 ms answer falls at or under the 0.25 s bound and the 5000 ms timeout does not, yet
  // both count in _count below, giving 2.
  EXPECT_EQ(exposition.Value("varnex_engine_answer_duration_seconds_bucket",
                             {{"sort", "web"}, {"engine", "Alpha"}, {"le", "0.25"}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_answer_duration_seconds_count", {{"sort", "web"}, {"engine", "Alpha"}}), 2);
  // The timed-out outcome with 0 items lands in the le=0 bucket and the 10-item answer does not,
  // so the bucket is 1 and the sum is 10.
  EXPECT_EQ(exposition.Value("varnex_engine_items_bucket", {{"sort", "web"}, {"engine", "Alpha"}, {"le", "0"}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_items_sum", {{"sort", "web"}, {"engine", "Alpha"}}), 10);
  EXPECT_EQ(exposition.Value("varnex_engine_suspended", {{"engine", "Beta \"B\""}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_suspended_until_seconds", {{"engine", "Beta \"B\""}}), 1700000000);
  // Alpha is not suspended but still gets both suspension series, each set to 0.
  EXPECT_EQ(exposition.Value("varnex_engine_suspended", {{"engine", "Alpha"}}), 0);
  EXPECT_EQ(exposition.Value("varnex_engine_suspended_until_seconds", {{"engine", "Alpha"}}), 0);
}

}  // namespace
}  // namespace web
