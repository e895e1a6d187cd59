/*
 * Drives the thread's HTTP transfers for a bounded time and publishes that wait as the automation
 * method Wait.
 */
#include "search/waitable_timer.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/error.h"
#include "platform/http_request.h"

namespace varnex {

void WaitableTimer::Wait(int32_t MilliSeconds) {
  try {
    // A negative count becomes 0, one pass.
    platform::DispatchTransfers(std::chrono::milliseconds(std::max(MilliSeconds, 0)));
  } catch (const platform::Error& error) {
    // The number and source are kept and only the description gains the prefix, so a caller sees
    // the error came through the wait.
    throw platform::Error(error.number(), error.source(),
                          "[WaitableTimer.Wait]" + error.description());
  }
}

const platform::MethodTable& WaitableTimer::Methods() const {
  static const platform::MethodTable table = platform::MethodTable().Add("Wait", &WaitableTimer::Wait);
  return table;
}

namespace {

platform::ClassRegistration registration("Varnex.WaitableTimer",
                                         [] { return std::make_shared<WaitableTimer>(); });

}  // namespace

}  // namespace varnex
