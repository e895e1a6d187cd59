// FaultBackoff: the growing pause between tries while a fault of the queue
// lasts (a folder that cannot be written, a Redis server that is away):
// 500 ms, doubled on every failed try, at most 30 s. Never fails. One owner
// thread.
#ifndef VARNEX_FRONTENDS_FAULT_BACKOFF_H_
#define VARNEX_FRONTENDS_FAULT_BACKOFF_H_

#include <algorithm>
#include <chrono>

namespace varnex {

inline constexpr std::chrono::milliseconds kFirstFaultPause{500};
inline constexpr std::chrono::milliseconds kMaxFaultPause{30000};

class FaultBackoff {
 public:
  std::chrono::milliseconds Next() {
    const auto pause = pause_;
    pause_ = std::min(pause_ * 2, kMaxFaultPause);
    return pause;
  }
  void Reset() { pause_ = kFirstFaultPause; }

 private:
  std::chrono::milliseconds pause_ = kFirstFaultPause;
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_FAULT_BACKOFF_H_
