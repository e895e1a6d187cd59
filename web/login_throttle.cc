/*
 * Enforces two limits on failed logins under one mutex: a per-client delay that doubles with each
 * failure past a free allowance, and a shared bucket that every client's failures fill. Wait only
 * reads the current wait (dropping a client whose count has expired), Failed counts a failure and
 * returns the wait it brings, and Succeeded drops the client's count. Both waits are combined by
 * taking the larger and are rounded up to whole seconds.
 */
#include "web/login_throttle.h"

#include <algorithm>

namespace web {

LoginThrottle::LoginThrottle(LoginThrottleOptions options)
    : options_(std::move(options)), clients_(options_.max_clients) {}

LoginThrottle::Clock::time_point LoginThrottle::Now() const {
  return options_.now ? options_.now() : Clock::now();
}

// With defaults (5 free, 1s first, 10min cap): 4 failures give zero, 5 give 1s, 7 give 4s, and 15
// would give 1024s but are capped at 600s.
LoginThrottle::Clock::duration LoginThrottle::DelayFor(int failures) const {
  if (failures < options_.free_failures) return Clock::duration::zero();
  // Doubling stops at the cap; past 30 doublings any cap has been reached.
  const int doublings = std::min(failures - options_.free_failures, 30);
  const auto delay = std::chrono::duration_cast<Clock::duration>(options_.first_delay) *
                     (int64_t{1} << doublings);
  return std::min<Clock::duration>(delay, options_.max_delay);
}

// global_full_at_ is how far the bucket has been filled into the future. With defaults the window
// is 6s * 100 = 600s; after 100 failures at one instant, full_at is now+600s, after_next is 606s
// and the wait is 6s.
LoginThrottle::Clock::duration LoginThrottle::GlobalWait(Clock::time_point now) const {
  const auto window = std::chrono::duration_cast<Clock::duration>(options_.global_interval) *
                      std::max(1, options_.global_free_failures);
  // The next failure must fit into the bucket.
  const auto after_next = std::max(global_full_at_, now) + options_.global_interval - now;
  return after_next > window ? after_next - window : Clock::duration::zero();
}

std::chrono::seconds LoginThrottle::WholeSeconds(Clock::duration wait) {
  // Zero or negative waits give 0; anything else rounds up, so 1.2s gives 2s and a client never
  // retries early.
  return wait <= Clock::duration::zero() ? std::chrono::seconds(0)
                                         : std::chrono::ceil<std::chrono::seconds>(wait);
}

std::chrono::seconds LoginThrottle::Wait(std::string_view address) {
  // The key and the clock are taken before locking, which keeps the critical section short.
  const std::string key = ClientKey(address);
  const Clock::time_point now = Now();
  platform::MutexLock lock(mutex_);
  Clock::duration wait = GlobalWait(now);
  // Find does not add a client, so asking never takes a table slot.
  if (const Client* client = clients_.Find(key)) {
    if (now - client->last_failure >= options_.forget_after) {
      clients_.Erase(key);
    } else {
      // The difference can be negative once the delay has passed; WholeSeconds then gives 0.
      wait = std::max(wait, client->last_failure + DelayFor(client->failures) - now);
    }
  }
  return WholeSeconds(wait);
}

std::chrono::seconds LoginThrottle::Failed(std::string_view address) {
  const std::string key = ClientKey(address);
  const Clock::time_point now = Now();
  platform::MutexLock lock(mutex_);
  // The bucket is moved on before GlobalWait, so the failure just counted already weighs in the
  // answer.
  global_full_at_ = std::max(global_full_at_, now) + options_.global_interval;
  Clock::duration wait = GlobalWait(now);
  // When Use gives no client, only the shared bucket applies to this failure.
  if (Client* client = clients_.Use(key, now)) {
    // An expired count restarts, so this failure counts as the first.
    if (now - client->last_failure >= options_.forget_after) client->failures = 0;
    ++client->failures;
    client->last_failure = now;
    // A throttled client stays until its count would be forgotten.
    if (client->failures >= options_.free_failures) clients_.Hold(key, now + options_.forget_after);
    wait = std::max(wait, DelayFor(client->failures));
  }
  return WholeSeconds(wait);
}

void LoginThrottle::Succeeded(std::string_view address) {
  // The shared bucket is left as it is, so a success does not undo other failures.
  const std::string key = ClientKey(address);
  platform::MutexLock lock(mutex_);
  clients_.Erase(key);
}

size_t LoginThrottle::size() const {
  platform::MutexLock lock(mutex_);
  return clients_.size();
}

}  // namespace web
