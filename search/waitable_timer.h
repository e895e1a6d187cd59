// WaitableTimer (ProgID "Varnex.WaitableTimer"): the timed wait of a search.
// While it waits, the thread's HTTP transfers move on and the completion
// handlers of those that end run, one at a time (see platform/http_request.h).
//
// A timer belongs to the thread that created it, like every Varnex object; it
// drives that thread's transfers only.
#ifndef VARNEX_SEARCH_WAITABLE_TIMER_H_
#define VARNEX_SEARCH_WAITABLE_TIMER_H_

#include <cstdint>
#include <string_view>

#include "platform/automation.h"

namespace varnex {

class WaitableTimer : public platform::AutomationObject {
 public:
  std::string_view ProgId() const override { return "Varnex.WaitableTimer"; }

  // Waits up to MilliSeconds (a negative count as 0) for the thread's
  // transfers. Returns when the time is up, or at once after a transfer has
  // ended and its completion handler has run; with 0 it makes one pass.
  // An error is raised again with "[WaitableTimer.Wait]" in front of its
  // description; calling it from inside a completion handler is one.
  void Wait(int32_t MilliSeconds);

 protected:
  const platform::MethodTable& Methods() const override;
};

}  // namespace varnex

#endif  // VARNEX_SEARCH_WAITABLE_TIMER_H_
