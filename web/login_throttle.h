// LoginThrottle slows down the guessing of the admin token. Failed attempts
// are counted per client (see client_table.h). From `free_failures` failures
// on, the client must wait before its next attempt, `first_delay` at first and
// twice as long with every further failure, up to `max_delay`; a success
// clears its count, and a count that no failure has added to for
// `forget_after` starts over. Attempts refused for waiting are not counted.
//
// Failures are also counted for all clients together, so that changing
// addresses does not start a guesser over: after `global_free_failures`
// failures in a row, every client waits `global_interval` per further failure
// (a bucket of that many failures that fills again by one an interval).
//
// The table holds at most `max_clients` clients. A client being throttled is
// never pushed out by new ones before `forget_after`; a client with failures
// to spare is, least recently failed first. A new client that finds the
// table full of throttled ones is counted only for all clients together.
//
// Raises nothing but std::bad_alloc. Thread-safe: every member may be called
// from any number of threads at once.
#ifndef VARNEX_WEB_LOGIN_THROTTLE_H_
#define VARNEX_WEB_LOGIN_THROTTLE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "web/client_table.h"

namespace web {

struct LoginThrottleOptions {
  int free_failures = 5;
  std::chrono::seconds first_delay{1};
  std::chrono::seconds max_delay{std::chrono::minutes(10)};
  std::chrono::seconds forget_after{std::chrono::hours(24)};
  size_t max_clients = 10000;
  int global_free_failures = 100;
  std::chrono::seconds global_interval{6};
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

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    int failures = 0;
    Clock::time_point last_failure;
  };

  Clock::time_point Now() const;
  // The wait that `failures` failures bring.
  Clock::duration DelayFor(int failures) const;
  // The wait that the failures of all clients bring.
  Clock::duration GlobalWait(Clock::time_point now) const REQUIRES(mutex_);
  static std::chrono::seconds WholeSeconds(Clock::duration wait);

  const LoginThrottleOptions options_;
  mutable platform::Mutex mutex_;
  ClientTable<Client> clients_ GUARDED_BY(mutex_);
  // When the bucket of all clients' failures is full again: each failure
  // moves it on by one interval.
  Clock::time_point global_full_at_ GUARDED_BY(mutex_){};
};

}  // namespace web

#endif  // VARNEX_WEB_LOGIN_THROTTLE_H_
