// The wait of a search: after every request has been started, the search
// waits until no slot is pending, in short waits of WaitableTimer, at most
// kWaitBudget of them. A slot still pending when the budget is spent is given
// up. The completion handlers of the requests run during these waits.
//
// Works on the calling thread's module state (State()); call it only on the
// thread that started the requests.
#ifndef VARNEX_SEARCH_WAITING_H_
#define VARNEX_SEARCH_WAITING_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace varnex {

// Waits per search, and the length of each.
inline constexpr int32_t kWaitBudget = 500;
inline constexpr int32_t kWaitMilliseconds = 10;
// Waits that one poll of the transfers may stand for (so a search given up
// by `abandon` ends within kWaitsPerPoll * kWaitMilliseconds).
inline constexpr int32_t kWaitsPerPoll = 10;

// Returns when every slot 1..EngineCount is idle: finished by its handler or
// given up once the budget is spent (the budget is shared by all slots) or,
// with `engine_limit`, once that time has passed since the slot's request
// was sent. A slot given up so counts as timed out in its EngineOutcome. No
// wait happens when nothing is pending. Errors of the wait reach the caller,
// their description beginning with "[WaitableTimer.Wait]". When `abandon`
// is given and becomes true, every pending slot is given up at the next wait
// (within kWaitsPerPoll * kWaitMilliseconds).
void WaitForResponses(const std::atomic<bool>* abandon = nullptr,
                      std::optional<std::chrono::milliseconds> engine_limit = std::nullopt);

// WaitTimer = a new WaitableTimer.
void CreateWaitTimer();

// WaitTimer = none.
void ReleaseWaitTimer();

}  // namespace varnex

#endif  // VARNEX_SEARCH_WAITING_H_
