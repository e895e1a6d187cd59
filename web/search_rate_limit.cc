#include "web/search_rate_limit.h"

#include <algorithm>

#include "web/login_throttle.h"

namespace web {
namespace {

constexpr std::chrono::minutes kWindow{1};

}  // namespace

SearchRateLimit::SearchRateLimit(SearchRateLimitOptions options)
    : options_(std::move(options)),
      interval_(options_.per_minute > 0
                    ? std::chrono::duration_cast<Clock::duration>(kWindow) / options_.per_minute
                    : Clock::duration::zero()) {}

SearchRateLimit::Clock::time_point SearchRateLimit::Now() const {
  return options_.now ? options_.now() : Clock::now();
}

std::chrono::seconds SearchRateLimit::Take(std::string_view address) {
  if (options_.per_minute <= 0) return std::chrono::seconds(0);
  const Clock::time_point now = Now();
  std::string key = LoginThrottle::ClientKey(address);
  platform::MutexLock lock(mutex_);
  // The clients seen longest ago whose buckets are full again are as good
  // as unknown.
  while (!clients_.empty() && clients_.front().full_at <= now) {
    by_key_.erase(clients_.front().key);
    clients_.pop_front();
  }
  auto found = by_key_.find(key);
  const Clock::time_point full_at = found == by_key_.end() ? now : std::max(found->second->full_at, now);
  const Clock::time_point next = full_at + interval_;
  if (next - now > kWindow) {
    const auto wait = next - now - kWindow;
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
  }
  if (found != by_key_.end()) {
    found->second->full_at = next;
    clients_.splice(clients_.end(), clients_, found->second);
    return std::chrono::seconds(0);
  }
  if (clients_.size() >= std::max<size_t>(1, options_.max_clients)) {
    by_key_.erase(clients_.front().key);
    clients_.pop_front();
  }
  clients_.push_back(Client{key, next});
  by_key_.emplace(std::move(key), std::prev(clients_.end()));
  return std::chrono::seconds(0);
}

size_t SearchRateLimit::size() const {
  platform::MutexLock lock(mutex_);
  return clients_.size();
}

}  // namespace web
