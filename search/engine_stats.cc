/*
 * Keeps per-rule figures in a map keyed by Sort and engine name, guarded by one mutex. Record
 * folds each outcome into its entry: a kSuspended outcome only bumps that failure count, while any
 * other outcome counts a request and its time and item buckets, and an answered one also enters a
 * ring of recent answer times. Summaries copies each entry, turns the ring oldest-first and works
 * out the median and 90th percentile on the copy. MergeEngineSummaries adds up the counts of
 * several processes' summaries and rebuilds the window from an even share of each.
 */
#include "search/engine_stats.h"

#include <algorithm>
#include <cmath>

namespace varnex {
namespace {

// Returns the index of the first bound not below `value`, or N when every bound is below it, which
// is the overflow bucket. For example, 0.1 s lands in bucket 1 (bound 0.1) and 12 s lands in
// bucket 9.
template <size_t N>
size_t BucketOf(const std::array<double, N>& bounds, double value) {
  // The first bound not below the value: a bound is inclusive.
  return static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), value) -
                             bounds.begin());
}

void SetPercentiles(EngineSummary& summary) {
  // Works on a copy because NearestRank reorders its input, and recent_ms must stay oldest-first.
  std::vector<int32_t> times = summary.recent_ms;
  summary.median_ms = NearestRank(times, 0.5);
  summary.p90_ms = NearestRank(times, 0.9);
}

}  // namespace

void EngineStats::Record(const EngineOutcome& outcome) {
  if (outcome.failure == EngineFailure::kSuspended) {
    // Not asked: counted as such, and nothing else.
    platform::MutexLock lock(mutex_);
    EngineSummary& summary = entries_[{outcome.sort, outcome.name}].summary;
    summary.sort = outcome.sort;
    summary.name = outcome.name;
    ++summary.failures[static_cast<size_t>(EngineFailure::kSuspended)];
    return;
  }
  // Negative times or item counts are counted as 0, so they fall in the first bucket.
  const double seconds = std::max(0, outcome.ms) / 1000.0;
  const double items = std::max(0, outcome.items);
  platform::MutexLock lock(mutex_);
  Entry& entry = entries_[{outcome.sort, outcome.name}];
  EngineSummary& summary = entry.summary;
  summary.sort = outcome.sort;
  summary.name = outcome.name;
  ++summary.requests;
  ++summary.seconds_buckets[BucketOf(kEngineSecondsBounds, seconds)];
  summary.seconds_sum += seconds;
  ++summary.items_buckets[BucketOf(kEngineItemsBounds, items)];
  summary.items_sum += items;
  // Failed requests still count in the time and item buckets but never enter the answer-time
  // window.
  if (!outcome.answered) {
    ++summary.failures[static_cast<size_t>(outcome.failure)];
    return;
  }
  ++summary.answers;
  // Until the ring holds kAnswerTimeWindow times, `next` stays 0. After that it points at the
  // oldest time, which the newest one overwrites.
  if (summary.recent_ms.size() < kAnswerTimeWindow) {
    summary.recent_ms.push_back(outcome.ms);
  } else {
    summary.recent_ms[entry.next] = outcome.ms;
    entry.next = (entry.next + 1) % kAnswerTimeWindow;
  }
}

std::vector<EngineSummary> EngineStats::Summaries() const {
  std::vector<EngineSummary> summaries;
  platform::MutexLock lock(mutex_);
  summaries.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) {
    summaries.push_back(entry.summary);
    // Oldest first: once the ring is full, the oldest is at `next`.
    std::vector<int32_t>& recent = summaries.back().recent_ms;
    // Rotating by 0 while the ring is still filling leaves it as it is.
    std::rotate(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(entry.next),
                recent.end());
    SetPercentiles(summaries.back());
  }
  return summaries;
}

std::vector<EngineSummary> MergeEngineSummaries(
    const std::vector<std::vector<EngineSummary>>& parts) {
  std::map<std::pair<std::u16string, std::u16string>, std::vector<const EngineSummary*>> by_rule;
  for (const auto& part : parts) {
    for (const EngineSummary& summary : part)
      by_rule[{summary.sort, summary.name}].push_back(&summary);
  }
  std::vector<EngineSummary> merged;
  merged.reserve(by_rule.size());
  for (const auto& [key, group] : by_rule) {
    EngineSummary sum;
    sum.sort = key.first;
    sum.name = key.second;
    for (const EngineSummary* one : group) {
      sum.requests += one->requests;
      sum.answers += one->answers;
      for (size_t i = 0; i < sum.failures.size(); ++i) sum.failures[i] += one->failures[i];
      for (size_t i = 0; i < sum.seconds_buckets.size(); ++i)
        sum.seconds_buckets[i] += one->seconds_buckets[i];
      for (size_t i = 0; i < sum.items_buckets.size(); ++i)
        sum.items_buckets[i] += one->items_buckets[i];
      sum.seconds_sum += one->seconds_sum;
      sum.items_sum += one->items_sum;
    }
    // An even share of the window from each part, so that no one process
    // fills it alone.
    const size_t share = std::max<size_t>(1, kAnswerTimeWindow / group.size());
    for (const EngineSummary* one : group) {
      const size_t take = std::min(share, one->recent_ms.size());
      sum.recent_ms.insert(sum.recent_ms.end(),
                           one->recent_ms.end() - static_cast<std::ptrdiff_t>(take),
                           one->recent_ms.end());
    }
    if (sum.recent_ms.size() > kAnswerTimeWindow) sum.recent_ms.resize(kAnswerTimeWindow);
    SetPercentiles(sum);
    merged.push_back(std::move(sum));
  }
  return merged;
}

int32_t NearestRank(std::vector<int32_t>& values, double q) {
  if (values.empty()) return 0;
  // With 4 values, q = 0.5 gives rank 2 (index 1) and q = 0.9 gives ceil(3.6) = 4 (index 3). With
  // q = 0, the rank is clamped up to 1.
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  const size_t index = std::clamp<size_t>(rank, 1, values.size()) - 1;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end());
  return values[index];
}

}  // namespace varnex
