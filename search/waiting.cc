#include "search/waiting.h"

#include <memory>

#include "search/module_state.h"
#include "search/waitable_timer.h"

namespace varnex {

void WaitForResponses(const std::atomic<bool>* abandon) {
  ModuleState& state = State();
  CreateWaitTimer();
  std::shared_ptr<WaitableTimer> timer = state.WaitTimer;
  int32_t waits = 1;
  for (int32_t slot = 1; slot <= state.EngineCount; ++slot) {
    while (state.RequestPending[slot] != 0) {
      if (waits > kWaitBudget || (abandon != nullptr && abandon->load())) {
        state.RequestPending[slot] = 0;  // given up
        break;
      }
      timer->Wait(kWaitMilliseconds);
      waits += 1;
    }
  }
  ReleaseWaitTimer();
}

void CreateWaitTimer() { State().WaitTimer = std::make_shared<WaitableTimer>(); }

void ReleaseWaitTimer() { State().WaitTimer.reset(); }

}  // namespace varnex
