#include "search/engine_stats.h"

#include <algorithm>
#include <cmath>

namespace varnex {

void EngineStats::Record(const EngineOutcome& outcome) {
  platform::MutexLock lock(mutex_);
  if (observer_) observer_(outcome);
  Entry& entry = entries_[outcome.name];
  entry.summary.name = outcome.name;
  if (!outcome.answered) {
    ++entry.summary.failures[static_cast<size_t>(outcome.failure)];
    return;
  }
  ++entry.summary.answers;
  if (entry.recent.size() < kAnswerTimeWindow) {
    entry.recent.push_back(outcome.ms);
  } else {
    entry.recent[entry.next] = outcome.ms;
    entry.next = (entry.next + 1) % kAnswerTimeWindow;
  }
}

void EngineStats::SetObserver(Observer observer) {
  platform::MutexLock lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<EngineSummary> EngineStats::Summaries() const {
  std::vector<EngineSummary> summaries;
  platform::MutexLock lock(mutex_);
  for (const auto& [name, entry] : entries_) {
    EngineSummary summary = entry.summary;
    std::vector<int32_t> times = entry.recent;
    summary.median_ms = NearestRank(times, 0.5);
    summary.p90_ms = NearestRank(times, 0.9);
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

int32_t NearestRank(std::vector<int32_t>& values, double q) {
  if (values.empty()) return 0;
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  const size_t index = std::clamp<size_t>(rank, 1, values.size()) - 1;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace varnex
