// FaultBackoff: the pause between tries while a fault of the queue lasts (a
// folder that cannot be written, a Redis server that is away): 250 ms,
// doubled on every failed try up to 1 s, each pause moved by up to a fifth
// either way so that the nodes of a site do not all come back in the same
// instant. A fault is thus noticed to be over within about a second, and a
// try costs a stat or a connection attempt. Never fails. One owner thread.
#ifndef VARNEX_FRONTENDS_FAULT_BACKOFF_H_
#define VARNEX_FRONTENDS_FAULT_BACKOFF_H_

#include <algorithm>
#include <chrono>
#include <random>

namespace varnex {

inline constexpr std::chrono::milliseconds kFirstFaultPause{250};
inline constexpr std::chrono::milliseconds kMaxFaultPause{1000};

class FaultBackoff {
 public:
  std::chrono::milliseconds Next() {
    const auto pause = pause_;
    pause_ = std::min(pause_ * 2, kMaxFaultPause);
    std::uniform_int_distribution<long long> jitter(-pause.count() / 5, pause.count() / 5);
    return pause + std::chrono::milliseconds(jitter(random_));
  }
  void Reset() { pause_ = kFirstFaultPause; }

 private:
  std::chrono::milliseconds pause_ = kFirstFaultPause;
  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_FAULT_BACKOFF_H_
