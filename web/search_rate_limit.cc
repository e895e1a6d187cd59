/*
 * Keeps one token bucket per client: each known client's record holds the time its bucket will be
 * full again, and each granted search moves that time on by one interval. Take reads the clock
 * before taking the lock, forgets clients whose buckets have refilled, and refuses a search when
 * granting it would put the full time more than a minute past now. A refused search changes
 * nothing.
 */
#include "web/search_rate_limit.h"

#include <algorithm>


namespace web {
namespace {

constexpr std::chrono::minutes kWindow{1};

}  // namespace

SearchRateLimit::SearchRateLimit(SearchRateLimitOptions options)
    : options_(std::move(options)),
      interval_(options_.per_minute > 0
                    ? std::chrono::duration_cast<Clock::duration>(kWindow) / options_.per_minute
                    : Clock::duration::zero()),
      clients_(std::max<size_t>(1, options_.max_clients)) {}

SearchRateLimit::Clock::time_point SearchRateLimit::Now() const {
  return options_.now ? options_.now() : Clock::now();
}

std::chrono::seconds SearchRateLimit::Take(std::string_view address) {
  if (options_.per_minute <= 0) return std::chrono::seconds(0);
  const Clock::time_point now = Now();
  const std::string key = ClientKey(address);
  platform::MutexLock lock(mutex_);
  // The clients seen longest ago whose buckets are full again are as good
  // as unknown.
  clients_.EraseOldestLooseWhile([now](const Client& client) { return client.full_at <= now; });
  const Client* known = clients_.Find(key);
  const Clock::time_point full_at = known == nullptr ? now : std::max(known->full_at, now);
  const Clock::time_point next = full_at + interval_;
  // With a 2 s interval and full_at 60 s ahead, next is 62 s ahead, which is 2 s past the window,
  // so the client must wait 2 s. Wait times are rounded up to whole seconds.
  if (next - now > kWindow) {
    const auto wait = next - now - kWindow;
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
  }
  // A full table pushes out the client seen longest ago.
  if (Client* client = clients_.Use(key, now)) client->full_at = next;
  return std::chrono::seconds(0);
}

size_t SearchRateLimit::size() const {
  platform::MutexLock lock(mutex_);
  return clients_.size();
}

}  // namespace web
