#include "search/waiting.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "search/concurrent_fetch.h"
#include "search/waitable_timer.h"
#include "state/module_state.h"

namespace varnex {

namespace {

using Clock = std::chrono::steady_clock;

// Stops waiting for `slot`: its engine counts as not done in time.
void GiveUp(ModuleState& state, int32_t slot) {
  state.RequestPending[slot] = 0;
  EngineOutcome& outcome = state.EngineOutcomes[slot];
  outcome.failure = EngineFailure::kTimeout;
  outcome.ms = MillisecondsSince(state.RequestSentAt[slot]);
}

}  // namespace

void WaitForResponses(const std::atomic<bool>* abandon, std::optional<std::chrono::milliseconds> engine_limit) {
  ModuleState& state = State();
  CreateWaitTimer();
  std::shared_ptr<WaitableTimer> timer = state.WaitTimer;
  int32_t waits = 1;  // the number of the next wait
  for (int32_t slot = 1; slot <= state.EngineCount; ++slot) {
    const Clock::time_point deadline =
        engine_limit ? state.RequestSentAt[slot] + *engine_limit : Clock::time_point::max();
    while (state.RequestPending[slot] != 0) {
      if (abandon != nullptr && abandon->load()) {
        state.RequestPending[slot] = 0;  // given up with the whole search
        break;
      }
      const Clock::time_point start = Clock::now();
      if (waits > kWaitBudget || start >= deadline) {
        GiveUp(state, slot);
        break;
      }
      // One wait of up to kWaitsPerPoll waits' length stands for the waits
      // it lasted, a begun one counting whole: as the short waits would, it
      // ends when a handler has run, and the budget runs out at the same
      // moment, with a tenth of the wake-ups. It ends at the slot's
      // deadline at the latest.
      const int32_t most = std::min(kWaitsPerPoll, kWaitBudget - waits + 1);
      int64_t wait = kWaitMilliseconds * most;
      if (engine_limit) {
        wait = std::min<int64_t>(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - start).count());
      }
      timer->Wait(static_cast<int32_t>(wait));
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
