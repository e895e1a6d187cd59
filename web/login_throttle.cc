#include "web/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace web {

LoginThrottle::LoginThrottle(LoginThrottleOptions options) : options_(std::move(options)) {}

LoginThrottle::Clock::time_point LoginThrottle::Now() const {
  return options_.now ? options_.now() : Clock::now();
}

LoginThrottle::Clock::duration LoginThrottle::DelayFor(int failures) const {
  if (failures < options_.free_failures) return Clock::duration::zero();
  // Doubling stops at the cap; past 30 doublings any cap has been reached.
  const int doublings = std::min(failures - options_.free_failures, 30);
  const auto delay = std::chrono::duration_cast<Clock::duration>(options_.first_delay) *
                     (int64_t{1} << doublings);
  return std::min<Clock::duration>(delay, options_.max_delay);
}

std::chrono::seconds LoginThrottle::WholeSeconds(Clock::duration wait) {
  return wait <= Clock::duration::zero() ? std::chrono::seconds(0)
                                         : std::chrono::ceil<std::chrono::seconds>(wait);
}

std::chrono::seconds LoginThrottle::Wait(std::string_view address) {
  const std::string key = ClientKey(address);
  const Clock::time_point now = Now();
  platform::MutexLock lock(mutex_);
  auto found = by_key_.find(key);
  if (found == by_key_.end()) return std::chrono::seconds(0);
  const Client& client = *found->second;
  if (now - client.last_failure >= options_.forget_after) {
    clients_.erase(found->second);
    by_key_.erase(found);
    return std::chrono::seconds(0);
  }
  return WholeSeconds(client.last_failure + DelayFor(client.failures) - now);
}

std::chrono::seconds LoginThrottle::Failed(std::string_view address) {
  std::string key = ClientKey(address);
  const Clock::time_point now = Now();
  platform::MutexLock lock(mutex_);
  auto found = by_key_.find(key);
  if (found == by_key_.end()) {
    if (options_.max_clients == 0) return std::chrono::seconds(0);
    if (clients_.size() >= options_.max_clients) {
      by_key_.erase(clients_.front().key);
      clients_.pop_front();
    }
    clients_.push_back(Client{key, 0, now});
    found = by_key_.emplace(std::move(key), std::prev(clients_.end())).first;
  }
  Client& client = *found->second;
  if (now - client.last_failure >= options_.forget_after) client.failures = 0;
  ++client.failures;
  client.last_failure = now;
  clients_.splice(clients_.end(), clients_, found->second);  // now the newest
  return WholeSeconds(DelayFor(client.failures));
}

void LoginThrottle::Succeeded(std::string_view address) {
  const std::string key = ClientKey(address);
  platform::MutexLock lock(mutex_);
  auto found = by_key_.find(key);
  if (found == by_key_.end()) return;
  clients_.erase(found->second);
  by_key_.erase(found);
}

size_t LoginThrottle::size() const {
  platform::MutexLock lock(mutex_);
  return clients_.size();
}

std::string LoginThrottle::ClientKey(std::string_view address) {
  const std::string text(address);
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) return text;
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(bytes, bytes + 12, kMappedPrefix)) {
    char v4[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, bytes + 12, v4, sizeof v4) != nullptr) return v4;
  }
  char key[48];
  std::snprintf(key, sizeof key, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  return key;
}

}  // namespace web
