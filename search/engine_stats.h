// EngineStats: what the searches of this process saw of each engine, for the
// statistics pages: answers, failures by kind, and the median and 90th
// percentile of its recent answer times (the last kAnswerTimeWindow answers).
// Record is the one entry point, fed with every EngineOutcome of every search
// that ran to its end; an observer (the server's metrics) may watch it.
//
// Engines are told apart by name, as EngineHealth does. One object serves all
// searches of a process: every member may be called from any thread at once.
// It raises nothing but std::bad_alloc.
#ifndef VARNEX_SEARCH_ENGINE_STATS_H_
#define VARNEX_SEARCH_ENGINE_STATS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "state/engine_outcome.h"

namespace varnex {

// Answer times kept per engine for the percentiles.
inline constexpr size_t kAnswerTimeWindow = 256;

struct EngineSummary {
  std::u16string name;
  int64_t answers = 0;
  // Indexed by EngineFailure; entry kNone stays 0.
  std::array<int64_t, kEngineFailureCount> failures{};
  // Of the answers in the window; 0 when there is none.
  int32_t median_ms = 0;
  int32_t p90_ms = 0;
};

class EngineStats {
 public:
  EngineStats() = default;
  EngineStats(const EngineStats&) = delete;
  EngineStats& operator=(const EngineStats&) = delete;

  void Record(const EngineOutcome& outcome);

  // Calls `observer` with every outcome recorded from now on (replacing an
  // earlier one; empty: none), under this object's lock: it must be quick
  // and must not call back.
  using Observer = std::function<void(const EngineOutcome&)>;
  void SetObserver(Observer observer);

  // Every engine seen so far, by name.
  std::vector<EngineSummary> Summaries() const;

 private:
  struct Entry {
    EngineSummary summary;
    std::vector<int32_t> recent;  // a ring of answer times, oldest at `next` once full
    size_t next = 0;
  };
  mutable platform::Mutex mutex_;
  std::map<std::u16string, Entry> entries_ GUARDED_BY(mutex_);
  Observer observer_ GUARDED_BY(mutex_);
};

// The value at fraction `q` (0..1) of `values` by the nearest rank; 0 for
// none. Reorders `values`.
int32_t NearestRank(std::vector<int32_t>& values, double q);

}  // namespace varnex

#endif  // VARNEX_SEARCH_ENGINE_STATS_H_
