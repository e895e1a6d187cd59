// EngineStats: what the searches of this process saw of each engine, for the
// statistics pages and the metrics: requests, answers, failures by kind, the
// time and items of each answer in fixed buckets, and the median and 90th
// percentile of its recent answer times (the last kAnswerTimeWindow answers).
// Record is the one entry point, fed with every EngineOutcome of every search
// that ran to its end.
//
// Rules are told apart by Sort and engine name: two rules of one engine name
// in different Sorts keep figures of their own. Summaries of several
// processes (the workers of a site) merge into one with MergeEngineSummaries.
//
// One object serves all searches of a process: every member may be called
// from any thread at once. It raises nothing but std::bad_alloc.
#ifndef VARNEX_SEARCH_ENGINE_STATS_H_
#define VARNEX_SEARCH_ENGINE_STATS_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "state/engine_outcome.h"

namespace varnex {

// Answer times kept per engine for the percentiles.
inline constexpr size_t kAnswerTimeWindow = 256;

// The upper bounds of the buckets of an engine's answer time (seconds) and
// of the items cut from its answer; one bucket more holds what lies beyond.
inline constexpr std::array<double, 9> kEngineSecondsBounds = {0.05, 0.1, 0.25, 0.5, 1,
                                                               2,    3,   5,    10};
inline constexpr std::array<double, 8> kEngineItemsBounds = {0, 1, 2, 5, 10, 20, 50, 100};

struct EngineSummary {
  std::u16string sort;
  std::u16string name;
  // Requests sent (every outcome but kSuspended), and of them the answers.
  int64_t requests = 0;
  int64_t answers = 0;
  // Indexed by EngineFailure; entry kNone stays 0.
  std::array<int64_t, kEngineFailureCount> failures{};
  // Every request's time and items, counted in the buckets above (not
  // cumulative), with their sums.
  std::array<int64_t, kEngineSecondsBounds.size() + 1> seconds_buckets{};
  double seconds_sum = 0;
  std::array<int64_t, kEngineItemsBounds.size() + 1> items_buckets{};
  double items_sum = 0;
  // The recent answer times (ms), at most kAnswerTimeWindow, oldest first.
  std::vector<int32_t> recent_ms;
  // Of recent_ms; 0 when there is none.
  int32_t median_ms = 0;
  int32_t p90_ms = 0;
};

// What is known of the engines at one moment, for the statistics pages and
// the metrics: each rule's summary, and the engines suspended now (by name:
// a suspension holds for the engine in every Sort) until when.
struct EngineFigures {
  bool kept = false;  // false: no figures are kept here (nothing searches)
  bool site = false;  // the figures of every worker of a site, not of this process alone
  std::vector<EngineSummary> rules;
  std::map<std::u16string, std::chrono::system_clock::time_point> suspended;
};

class EngineStats {
 public:
  EngineStats() = default;
  EngineStats(const EngineStats&) = delete;
  EngineStats& operator=(const EngineStats&) = delete;

  void Record(const EngineOutcome& outcome);

  // Every rule seen so far, by Sort and name.
  std::vector<EngineSummary> Summaries() const;

 private:
  struct Entry {
    EngineSummary summary;
    size_t next = 0;  // where the next answer time goes once recent_ms is full
  };
  mutable platform::Mutex mutex_;
  std::map<std::pair<std::u16string, std::u16string>, Entry> entries_ GUARDED_BY(mutex_);
};

// The summaries of several processes as one, by Sort and name: counts and
// buckets added, the recent answer times put together (the newest window's
// worth kept, taken evenly from each) and the percentiles worked out again.
std::vector<EngineSummary> MergeEngineSummaries(
    const std::vector<std::vector<EngineSummary>>& parts);

// The value at fraction `q` (0..1) of `values` by the nearest rank; 0 for
// none. Reorders `values`.
int32_t NearestRank(std::vector<int32_t>& values, double q);

}  // namespace varnex

#endif  // VARNEX_SEARCH_ENGINE_STATS_H_
