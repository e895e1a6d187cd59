#include "search/engine_health.h"

#include <algorithm>
#include <utility>

namespace varnex {

bool SaysEngineUnwell(const EngineOutcome& outcome) {
  switch (outcome.failure) {
    case EngineFailure::kRefused:
    case EngineFailure::kTls:
    case EngineFailure::kTimeout:
      return true;
    case EngineFailure::kHttpStatus:
      return outcome.status >= 500 || outcome.status == 429;
    default:
      return false;
  }
}

namespace {

// Whether `outcome` shows the engine answering: a page (whatever the rule
// made of it) or a status that is about the request, not the engine.
bool ShowsEngineAnswering(const EngineOutcome& outcome) {
  if (outcome.answered) return true;
  switch (outcome.failure) {
    case EngineFailure::kHttpStatus:
    case EngineFailure::kTooLarge:
    case EngineFailure::kUndecodable:
    case EngineFailure::kMarkers:
      return !SaysEngineUnwell(outcome);
    default:
      return false;
  }
}

}  // namespace

EngineHealth::EngineHealth(SuspensionPolicy policy, Clock clock)
    : policy_(policy), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point EngineHealth::WallTime(
    std::chrono::steady_clock::time_point until, std::chrono::steady_clock::time_point now) const {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::max(until, now) - now));
}

EngineHealth::Admission EngineHealth::Admit(std::u16string_view engine) {
  const auto now = clock_();
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(engine);
  if (it == entries_.end()) return {};
  Entry& entry = it->second;
  if (entry.until > now || entry.trial) {
    return {Admission::Kind::kSkip, WallTime(entry.until, now)};
  }
  // Not suspended yet, or never: every search asks it.
  if (entry.failures_in_row < policy_.failures_to_suspend) return {};
  entry.trial = true;
  return {Admission::Kind::kTrial, std::nullopt};
}

std::optional<std::chrono::system_clock::time_point> EngineHealth::SuspendedUntil(
    std::u16string_view engine) const {
  const auto now = clock_();
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(engine);
  if (it == entries_.end() || (it->second.until <= now && !it->second.trial)) return std::nullopt;
  return WallTime(it->second.until, now);
}

std::chrono::milliseconds EngineHealth::CountFailure(Entry& entry, std::chrono::steady_clock::time_point now) const {
  ++entry.failures_in_row;
  const int beyond = entry.failures_in_row - policy_.failures_to_suspend;
  if (beyond < 0) return std::chrono::milliseconds(0);
  auto pause = policy_.first_pause;
  for (int i = 0; i < beyond && pause < policy_.longest_pause; ++i) pause *= 2;
  pause = std::min(pause, policy_.longest_pause);
  entry.until = now + pause;
  return pause;
}

void EngineHealth::NoteChange(const std::u16string& engine, std::chrono::milliseconds pause) {
  if (sharing_) changes_[engine] = pause;
}

void EngineHealth::Record(const EngineOutcome& outcome, bool trial) {
  if (outcome.failure == EngineFailure::kSuspended) return;
  const auto now = clock_();
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(outcome.name);
  if (ShowsEngineAnswering(outcome)) {
    if (it == entries_.end()) return;
    // Answering again after a pause: the others may ask it too.
    if (it->second.failures_in_row >= policy_.failures_to_suspend || it->second.shared) {
      NoteChange(outcome.name, std::chrono::milliseconds(0));
    }
    entries_.erase(it);
    return;
  }
  if (trial) {
    if (it == entries_.end()) return;
    it->second.trial = false;
    // Unwell: the next pause. Neither way (a redirect loop, say): the next
    // search tries again.
    if (SaysEngineUnwell(outcome)) {
      if (auto pause = CountFailure(it->second, now); pause.count() > 0) NoteChange(outcome.name, pause);
    }
    return;
  }
  if (!SaysEngineUnwell(outcome)) return;
  Entry& entry = it != entries_.end() ? it->second : entries_[outcome.name];
  // Sent before the suspension began, or while a search tries the engine:
  // the trial decides.
  if (entry.until > now || entry.trial) return;
  if (auto pause = CountFailure(entry, now); pause.count() > 0) NoteChange(outcome.name, pause);
}

void EngineHealth::Share() {
  platform::MutexLock lock(mutex_);
  sharing_ = true;
}

std::map<std::u16string, std::chrono::milliseconds> EngineHealth::TakeChanges() {
  platform::MutexLock lock(mutex_);
  for (const auto& [name, pause] : changes_) {
    auto it = entries_.find(name);
    if (it != entries_.end() && pause.count() > 0) it->second.shared = true;
  }
  return std::exchange(changes_, {});
}

void EngineHealth::ApplyShared(std::u16string_view engine, std::chrono::milliseconds left) {
  const auto now = clock_();
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(engine);
  if (left.count() <= 0) {
    // Ended elsewhere (a trial there answered): a pause the others knew of
    // ends here too, and the next search here is a trial. One begun here
    // and not yet shared stays.
    if (it != entries_.end() && it->second.shared && it->second.until > now) it->second.until = now;
    return;
  }
  if (it == entries_.end()) it = entries_.emplace(std::u16string(engine), Entry()).first;
  Entry& entry = it->second;
  entry.shared = true;
  entry.failures_in_row = std::max(entry.failures_in_row, policy_.failures_to_suspend);
  entry.until = std::max(entry.until, now + left);
}

void EngineHealth::EndTrial(std::u16string_view engine) {
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(engine);
  if (it != entries_.end()) it->second.trial = false;
}

std::map<std::u16string, std::chrono::system_clock::time_point> EngineHealth::Suspended() const {
  const auto now = clock_();
  std::map<std::u16string, std::chrono::system_clock::time_point> suspended;
  platform::MutexLock lock(mutex_);
  for (const auto& [name, entry] : entries_) {
    if (entry.until > now || entry.trial) suspended.emplace(name, WallTime(entry.until, now));
  }
  return suspended;
}

}  // namespace varnex
