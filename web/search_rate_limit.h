// SearchRateLimit caps the new searches of each client address: each one
// sends a request to every engine of its Sort, so a client that asks for
// many keywords in a row makes the engines' owners see this server as an
// abuser. A client may start `per_minute` searches at once, and then one
// every 60 / `per_minute` seconds (a bucket of `per_minute` searches that
// fills again within a minute). Clients are counted as client_table.h says:
// an IPv4 address, or the /64 network of an IPv6 one.
//
// Memory stays bounded whatever the number of addresses: a client whose
// bucket is full again is forgotten, and the table holds at most
// `max_clients`; a new client beyond that pushes out the one seen longest
// ago (which then starts with a full bucket).
//
// Raises nothing but std::bad_alloc. Thread-safe: every member may be
// called from any number of threads at once.
#ifndef VARNEX_WEB_SEARCH_RATE_LIMIT_H_
#define VARNEX_WEB_SEARCH_RATE_LIMIT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "web/client_table.h"

namespace web {

struct SearchRateLimitOptions {
  // New searches per client and minute; 0: no limit.
  int per_minute = 30;
  size_t max_clients = 100000;
  // The clock; empty: std::chrono::steady_clock (another one serves tests).
  std::function<std::chrono::steady_clock::time_point()> now;
};

class SearchRateLimit {
 public:
  explicit SearchRateLimit(SearchRateLimitOptions options = {});
  SearchRateLimit(const SearchRateLimit&) = delete;
  SearchRateLimit& operator=(const SearchRateLimit&) = delete;

  // Counts a new search of the client at `address` when it may start one
  // and returns zero; otherwise counts nothing and returns how long it must
  // wait, in whole seconds rounded up (at least one).
  std::chrono::seconds Take(std::string_view address);

  // Clients remembered.
  size_t size() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    // When the client's bucket is full again: each search moves it on by
    // one interval; the bucket holds a minute's worth.
    Clock::time_point full_at;
  };

  Clock::time_point Now() const;

  const SearchRateLimitOptions options_;
  const Clock::duration interval_;
  mutable platform::Mutex mutex_;
  // Every entry loose: the least recently seen goes first.
  ClientTable<Client> clients_ GUARDED_BY(mutex_);
};

}  // namespace web

#endif  // VARNEX_WEB_SEARCH_RATE_LIMIT_H_
