#include "search/engine_health.h"

#include <algorithm>
#include <utility>

namespace varnex {

EngineHealth::EngineHealth(SuspensionPolicy policy, Clock clock)
    : policy_(policy), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point EngineHealth::WallTime(
    std::chrono::steady_clock::time_point until, std::chrono::steady_clock::time_point now) const {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(until - now));
}

std::optional<std::chrono::system_clock::time_point> EngineHealth::SuspendedUntil(
    std::u16string_view engine) const {
  const auto now = clock_();
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(engine);
  if (it == entries_.end() || it->second.until <= now) return std::nullopt;
  return WallTime(it->second.until, now);
}

void EngineHealth::Record(const EngineOutcome& outcome) {
  if (outcome.failure == EngineFailure::kSuspended) return;
  const auto now = clock_();
  platform::MutexLock lock(mutex_);
  if (outcome.answered) {
    entries_.erase(outcome.name);
    return;
  }
  Entry& entry = entries_[outcome.name];
  if (entry.until > now) return;  // sent before the suspension began
  ++entry.failures_in_row;
  const int beyond = entry.failures_in_row - policy_.failures_to_suspend;
  if (beyond < 0) return;
  auto pause = policy_.first_pause;
  for (int i = 0; i < beyond && pause < policy_.longest_pause; ++i) pause *= 2;
  entry.until = now + std::min(pause, policy_.longest_pause);
}

std::map<std::u16string, std::chrono::system_clock::time_point> EngineHealth::Suspended() const {
  const auto now = clock_();
  std::map<std::u16string, std::chrono::system_clock::time_point> suspended;
  platform::MutexLock lock(mutex_);
  for (const auto& [name, entry] : entries_) {
    if (entry.until > now) suspended.emplace(name, WallTime(entry.until, now));
  }
  return suspended;
}

}  // namespace varnex
