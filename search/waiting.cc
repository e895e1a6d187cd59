#include "search/waiting.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "search/waitable_timer.h"
#include "state/module_state.h"

namespace varnex {

void WaitForResponses(const std::atomic<bool>* abandon) {
  using Clock = std::chrono::steady_clock;
  ModuleState& state = State();
  CreateWaitTimer();
  std::shared_ptr<WaitableTimer> timer = state.WaitTimer;
  int32_t waits = 1;  // the number of the next wait
  for (int32_t slot = 1; slot <= state.EngineCount; ++slot) {
    while (state.RequestPending[slot] != 0) {
      if (waits > kWaitBudget || (abandon != nullptr && abandon->load())) {
        state.RequestPending[slot] = 0;  // given up
        break;
      }
      // One wait of up to kWaitsPerPoll waits' length stands for the waits
      // it lasted, a begun one counting whole: as the short waits would, it
      // ends when a handler has run, and the budget runs out at the same
      // moment, with a tenth of the wake-ups.
      const int32_t most = std::min(kWaitsPerPoll, kWaitBudget - waits + 1);
      const Clock::time_point start = Clock::now();
      timer->Wait(kWaitMilliseconds * most);
      const auto lasted = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - start).count();
      const int32_t spent = static_cast<int32_t>((lasted + kWaitMilliseconds - 1) / kWaitMilliseconds);
      waits += std::clamp(spent, int32_t{1}, most);
    }
  }
  ReleaseWaitTimer();
}

void CreateWaitTimer() { State().WaitTimer = std::make_shared<WaitableTimer>(); }

void ReleaseWaitTimer() { State().WaitTimer.reset(); }

}  // namespace varnex
