// A whole search over three local engines that each answer after 50 ms: the
// time reported is what the search takes beyond its slowest engine (loading
// the rules, sending, extraction, the wait's own delay and the cache files).
//
// BM_SearchBesideSilentEngine: the same search when one of the three engines
// never answers: without an engine time limit (the whole wait), with a limit
// of 2 s, and once the silent engine is suspended.
//
// The pages are served uncompressed (as application/octet-stream): the local
// server would otherwise spend milliseconds compressing each one, which is not
// the search's time. The rules and cache files live under TMPDIR; the cache
// writer flushes its files to disk, so TMPDIR=/dev/shm leaves the disk out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/automation.h"
#include "platform/text.h"
#include "search/engine_health.h"
#include "search/search.h"
#include "tests/support/local_engine.h"
#include "tests/support/raw_engine.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kEngineDelay = 50ms;

void BM_SearchAboveSlowestEngine(benchmark::State& state) {
  varnex_test::TempDir dir;
  varnex_test::LocalEngine engine(/*keep_alive=*/true);
  varnex_test::RuleDatabase rules(dir.Join("rules.db"));
  std::filesystem::create_directories(dir.path() / "cache" / "data");
  std::filesystem::create_directories(dir.path() / "cache" / "keyword");
  const char* names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    std::string path = std::string("/") + names[i];
    std::vector<varnex_test::PageItem> items;
    for (int k = 0; k < 10; ++k) {
      items.push_back({"http://www.example.com/" + path + "/" + std::to_string(k),
                       "标题 <b>" + std::to_string(k) + "</b>", "摘要 " + std::to_string(k)});
    }
    engine.Serve(path, {.body = varnex_test::ResultPage(items, {"相关", names[i]}), .delay = kEngineDelay,
                         .content_type = "application/octet-stream"});
    rules.Add(varnex_test::PageRule(i + 1, "news", names[i], engine.Url(path + "?q=[keyword]"), "utf-8"));
  }
  auto search = platform::CreateObject("Varnex.Search");
  search->Invoke("Config", {u"sqlite", u"", u"", platform::Utf8ToUtf16(rules.path()),
                            platform::Utf8ToUtf16((dir.path() / "cache").string())});
  using Milliseconds = std::chrono::duration<double, std::milli>;
  std::vector<double> above, before_first_arrival, after_last_answer;
  for (auto _ : state) {
    size_t seen = engine.Requests().size();
    auto start = std::chrono::steady_clock::now();
    search->Invoke("Search", {u"news", u"中国"});
    auto end = std::chrono::steady_clock::now();
    Milliseconds elapsed = end - start - kEngineDelay;
    state.SetIterationTime(std::max(elapsed.count(), 0.0) / 1e3);
    above.push_back(elapsed.count());
    // The search's own share: until the engines have the requests, and from
    // the last answer on.
    std::vector<varnex_test::ReceivedRequest> got = engine.Requests();
    auto first = got[seen].arrived_at, last = got[seen].answered_at;
    for (size_t i = seen; i < got.size(); ++i) {
      first = std::min(first, got[i].arrived_at);
      last = std::max(last, got[i].answered_at);
    }
    before_first_arrival.push_back(Milliseconds(first - start).count());
    after_last_answer.push_back(Milliseconds(end - last).count());
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["median_ms_above_slowest"] = median(above);
  state.counters["median_ms_before_first_arrival"] = median(before_first_arrival);
  state.counters["median_ms_after_last_answer"] = median(after_last_answer);
}
BENCHMARK(BM_SearchAboveSlowestEngine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The search's whole time, beside an engine that takes requests and never
// answers. Argument: 0 no engine time limit, 1 a limit of 2 s, 2 the silent
// engine suspended (by the three searches before the timed ones).
void BM_SearchBesideSilentEngine(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  varnex_test::TempDir dir;
  varnex_test::LocalEngine engine(/*keep_alive=*/true);
  varnex_test::RawEngine silent([](varnex_test::RawConnection& c) {
    c.ReadRequestHead();
    while (c.Pause(1s)) {
    }
  });
  varnex_test::RuleDatabase rules(dir.Join("rules.db"));
  std::filesystem::create_directories(dir.path() / "cache" / "data");
  std::filesystem::create_directories(dir.path() / "cache" / "keyword");
  for (const char* name : {"A", "B"}) {
    const std::string path = std::string("/") + name;
    engine.Serve(path, {.body = varnex_test::ResultPage({{"http://www.example.com" + path, "标题", "摘要"}}),
                        .delay = kEngineDelay, .content_type = "application/octet-stream"});
  }
  rules.Add(varnex_test::PageRule(1, "news", "A", engine.Url("/A?q=[keyword]"), "utf-8"));
  rules.Add(varnex_test::PageRule(2, "news", "Silent", silent.Url("/s?q=[keyword]"), "utf-8"));
  rules.Add(varnex_test::PageRule(3, "news", "B", engine.Url("/B?q=[keyword]"), "utf-8"));

  varnex::EngineHealth health;
  varnex::SearchOptions options;
  if (mode >= 1) options.engine_timeout = 2s;
  if (mode == 2) options.health = &health;
  varnex::Search search;
  search.Config(u"sqlite", u"", u"", platform::Utf8ToUtf16(rules.path()),
                platform::Utf8ToUtf16((dir.path() / "cache").string()));
  if (mode == 2) {
    for (int i = 0; i < 3; ++i) search.Find(u"news", u"中国", options);
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const varnex::SearchOutcome outcome = search.Find(u"news", u"中国", options);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (outcome.engine_outcomes.size() != 3 || outcome.engine_outcomes[1].answered) {
      state.SkipWithError("the silent engine answered");
    }
  }
}
BENCHMARK(BM_SearchBesideSilentEngine)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBesideSilentEngine)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBesideSilentEngine)->Arg(2)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
