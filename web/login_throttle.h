// LoginThrottle slows down the guessing of the admin token. Failed attempts
// are counted per client: an IPv4 address, or the /64 network of an IPv6 one
// (a host is usually given a whole /64). From `free_failures` failures on, the
// client must wait before its next attempt, `first_delay` at first and twice
// as long with every further failure, up to `max_delay`; a success clears its
// count, and a count that no failure has added to for `forget_after` starts
// over. Attempts refused for waiting are not counted. The table holds at most
// `max_clients` clients; a new one pushes out the one whose last failure is
// oldest, so memory stays bounded whatever the number of addresses.
//
// Raises nothing but std::bad_alloc. Thread-safe: every member may be called
// from any number of threads at once.
#ifndef VARNEX_WEB_LOGIN_THROTTLE_H_
#define VARNEX_WEB_LOGIN_THROTTLE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/mutex.h"

namespace web {

struct LoginThrottleOptions {
  int free_failures = 5;
  std::chrono::seconds first_delay{1};
  std::chrono::seconds max_delay{std::chrono::minutes(10)};
  std::chrono::seconds forget_after{std::chrono::hours(24)};
  size_t max_clients = 10000;
  // The clock; empty: std::chrono::steady_clock (another one serves tests).
  std::function<std::chrono::steady_clock::time_point()> now;
};

class LoginThrottle {
 public:
  explicit LoginThrottle(LoginThrottleOptions options = {});
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  // How long the client at `address` must still wait before it may try
  // again, rounded up to whole seconds; zero when it may try now.
  std::chrono::seconds Wait(std::string_view address);
  // Counts a failed attempt; returns the wait it brings (zero while the
  // client has failures to spare).
  std::chrono::seconds Failed(std::string_view address);
  // Clears the client's count.
  void Succeeded(std::string_view address);

  // Clients with a count.
  size_t size() const;

  // The key that `address` is counted under: the address itself for IPv4
  // (also when written as an IPv4-mapped IPv6 address), its network
  // "2001:0db8:0001:0002::/64" for IPv6, and the text as given when it is
  // neither.
  static std::string ClientKey(std::string_view address);

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    std::string key;
    int failures = 0;
    Clock::time_point last_failure;
  };

  Clock::time_point Now() const;
  // The wait that `failures` failures bring.
  Clock::duration DelayFor(int failures) const;
  static std::chrono::seconds WholeSeconds(Clock::duration wait);

  const LoginThrottleOptions options_;
  mutable platform::Mutex mutex_;
  // Oldest last failure first.
  std::list<Client> clients_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::list<Client>::iterator> by_key_ GUARDED_BY(mutex_);
};

}  // namespace web

#endif  // VARNEX_WEB_LOGIN_THROTTLE_H_
