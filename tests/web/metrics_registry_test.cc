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

TEST(MetricsRegistryTest, RendersEveryKindInTheTextFormat) {
  MetricsRegistry registry;
  registry.AddCounter("t_requests_total", "Requests.\nSecond line \\ too.", {"route"}).With({"a"}).Add(3);
  registry.AddGauge("t_level", "A level.").With({}).Set(-2.5);
  Histogram& times = registry.AddHistogram("t_seconds", "Times.", {0.1, 1, 10}).With({});
  for (double value : {0.05, 0.1, 0.5, 1.0, 100.0}) times.Observe(value);

  const std::string text = registry.Render();
  const varnex_test::Exposition exposition = ParseExposition(text);
  EXPECT_TRUE(exposition.errors.empty()) << varnex_test::DescribeErrors(exposition) << text;
  EXPECT_THAT(text, HasSubstr("# HELP t_requests_total Requests.\\nSecond line \\\\ too.\n"
                              "# TYPE t_requests_total counter\nt_requests_total{route=\"a\"} 3\n"));
  EXPECT_EQ(exposition.types.at("t_level"), "gauge");
  EXPECT_EQ(exposition.Value("t_level"), -2.5);
  // "le" is inclusive: 0.1 counts in the 0.1 bucket, 1 in the 1 bucket.
  EXPECT_EQ(exposition.Value("t_seconds_bucket", {{"le", "0.1"}}), 2);
  EXPECT_EQ(exposition.Value("t_seconds_bucket", {{"le", "1"}}), 4);
  EXPECT_EQ(exposition.Value("t_seconds_bucket", {{"le", "10"}}), 4);
  EXPECT_EQ(exposition.Value("t_seconds_bucket", {{"le", "+Inf"}}), 5);
  EXPECT_EQ(exposition.Value("t_seconds_count"), 5);
  EXPECT_DOUBLE_EQ(*exposition.Value("t_seconds_sum"), 101.65);
}

TEST(MetricsRegistryTest, EscapesLabelValuesAndBoundsTheChildren) {
  MetricsRegistry registry;
  Family<Counter>& family = registry.AddCounter("t_total", "T.", {"name"}, /*max_children=*/4);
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
  EXPECT_EQ(exposition.samples.size(), 4u);
}

TEST(MetricsRegistryTest, RefusesNamesTheFormatDoesNotAllow) {
  MetricsRegistry registry;
  registry.AddCounter("t_total", "T.");
  EXPECT_THROW(registry.AddCounter("t_total", "Again."), platform::Error);
  EXPECT_THROW(registry.AddCounter("9lives", "T."), platform::Error);
  EXPECT_THROW(registry.AddGauge("t_gauge", "T.", {"bad-label"}), platform::Error);
  EXPECT_THROW(registry.AddHistogram("t_h", "T.", {1, 2}, {"le"}), platform::Error);
  EXPECT_THROW(registry.AddHistogram("t_unsorted", "T.", {2, 1}), platform::Error);
  EXPECT_THROW(registry.AddCounter("t_labels", "T.", {"a"}).With({"x", "y"}), platform::Error);
}

TEST(MetricsRegistryTest, UpdatesFromManyThreadsAddUp) {
  MetricsRegistry registry;
  Counter& counter = registry.AddCounter("t_total", "T.").With({});
  Histogram& histogram = registry.AddHistogram("t_h", "T.", {1}).With({});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        counter.Add();
        histogram.Observe(i % 2);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const varnex_test::Exposition exposition = ParseExposition(registry.Render());
  EXPECT_EQ(exposition.Value("t_total"), 40000);
  EXPECT_EQ(exposition.Value("t_h_count"), 40000);
  EXPECT_EQ(exposition.Value("t_h_sum"), 20000);
}

// The engine families are fed by direct calls; unknown outcome kinds count
// as "other".
TEST(ServeMetricsTest, CountsEngineOutcomes) {
  ServeMetrics metrics;
  metrics.CountEngine("Alpha", "answered", 120, 10);
  metrics.CountEngine("Alpha", "timeout", 5000, 0);
  metrics.CountEngine("Beta \"B\"", "made-up", 30, 3);
  const std::string text = metrics.Render();
  const varnex_test::Exposition exposition = ParseExposition(text);
  EXPECT_TRUE(exposition.errors.empty()) << varnex_test::DescribeErrors(exposition) << text;
  EXPECT_EQ(exposition.Value("varnex_engine_requests_total", {{"engine", "Alpha"}}), 2);
  EXPECT_EQ(exposition.Value("varnex_engine_outcomes_total", {{"engine", "Alpha"}, {"outcome", "timeout"}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_outcomes_total", {{"engine", "Beta \"B\""}, {"outcome", "other"}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_answer_duration_seconds_bucket", {{"engine", "Alpha"}, {"le", "0.25"}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_answer_duration_seconds_count", {{"engine", "Alpha"}}), 2);
  EXPECT_EQ(exposition.Value("varnex_engine_items_bucket", {{"engine", "Alpha"}, {"le", "0"}}), 1);
  EXPECT_EQ(exposition.Value("varnex_engine_items_sum", {{"engine", "Alpha"}}), 10);
}

}  // namespace
}  // namespace web
