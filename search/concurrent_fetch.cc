/*
 * Runs one HTTP request per loaded rule, each in its own slot of the thread's module state.
 * CreateRequests makes a request object for each loaded slot. SendRequest marks the slot pending,
 * resets its EngineOutcome and starts the rule's request with a callback that invokes the slot's
 * handler. HandleStateChange, once the request is done, records the time and outcome, decodes and
 * extracts the page, and clears the pending flag on every exit after that point. ReleaseRequests
 * drops all request objects.
 */
#include "search/concurrent_fetch.h"

#include <chrono>
#include <memory>

#include "platform/automation.h"
#include "platform/error.h"
#include "platform/http_request.h"
#include "results/result_extraction.h"
#include "search/completion_handlers.h"
#include "state/module_state.h"

namespace varnex {

namespace {

using Clock = std::chrono::steady_clock;

void CheckSlot(int32_t slot, const char* procedure) {
  if (slot < 1 || slot > kSlotCount) {
    throw platform::Error(platform::kSubscriptOutOfRange, procedure,
                          "slot " + std::to_string(slot) + " is not one of 1..10");
  }
}

}  // namespace

int32_t MillisecondsSince(Clock::time_point start) {
  // The elapsed steady-clock time truncated to whole milliseconds and narrowed to int32_t.
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void CreateRequests() {
  ModuleState& state = State();
  for (int32_t slot = 1; slot <= kSlotCount; ++slot) {
    if (slot <= state.EngineCount) {
      state.Requests[slot] = std::make_unique<platform::HttpRequest>();
    } else {
      state.Requests[slot].reset();
    }
    // Every slot, including those without a request, starts not pending.
    state.RequestPending[slot] = 0;
  }
}

void SendRequest(int32_t slot, const std::u16string& url) {
  CheckSlot(slot, "SendRequest");
  ModuleState& state = State();
  // The slot is marked pending first; each failure exit below sets it back to 0.
  state.RequestPending[slot] = 1;
  state.RequestSentAt[slot] = Clock::now();
  EngineOutcome& outcome = state.EngineOutcomes[slot];
  // The outcome is cleared so that nothing of an earlier request in this slot remains.
  outcome = EngineOutcome();
  outcome.name = state.Engine[slot].Engine;
  // A request that is not on its way does not keep its slot pending.
  outcome.failure = EngineFailure::kOther;
  platform::HttpRequest* request = state.Requests[slot].get();
  if (request == nullptr) {
    state.RequestPending[slot] = 0;
    return;
  }
  std::shared_ptr<platform::AutomationObject> handler;
  try {
    handler = platform::CreateObject(HandlerProgId(slot));
  } catch (...) {
    state.RequestPending[slot] = 0;
    return;
  }
  // The callback captures the handler's shared_ptr by value, keeping the handler alive for as long
  // as the request holds the callback.
  if (!StartRuleRequest(*request, state.Engine[slot], url, [handler] { handler->Invoke("StateChange", {}); })) {
    state.RequestPending[slot] = 0;
    return;
  }
  // Only reached once the request has started.
  outcome.failure = EngineFailure::kNone;
}

void HandleStateChange(int32_t slot) {
  CheckSlot(slot, "StateChange");
  ModuleState& state = State();
  const platform::HttpRequest* request = state.Requests[slot].get();
  // Called on every state change; until the request is done it returns without touching the
  // pending flag.
  if (request == nullptr || request->ReadyState() != platform::HttpRequest::kDone) return;
  // The request has ended: the slot is settled even when the page is unusable
  // or its extraction fails part-way.
  struct Settle {
    int32_t slot;
    // Runs on each return below and also when an error is rethrown, so the slot is settled either
    // way.
    ~Settle() { State().RequestPending[slot] = 0; }
  } settle{slot};
  EngineOutcome& outcome = state.EngineOutcomes[slot];
  // Timed from the moment SendRequest stored in RequestSentAt.
  outcome.ms = MillisecondsSince(state.RequestSentAt[slot]);
  if (request->Status() != 200) {
    outcome.failure = FailureOfTransfer(request->FailureKind());
    // The status is kept only when the failure kind says the HTTP status caused it.
    if (outcome.failure == EngineFailure::kHttpStatus) outcome.status = request->Status();
    return;
  }
  std::u16string page;
  try {
    page = DecodePage(state.Engine[slot], request->ResponseBody());
  } catch (...) {
    outcome.failure = EngineFailure::kUndecodable;
    throw;
  }
  const int32_t before = state.ResultCount;
  try {
    ExtractResults(slot, page);
  } catch (...) {
    // Items appended before the marker error stay, so they are counted here too.
    outcome.items = state.ResultCount - before;
    outcome.failure = EngineFailure::kMarkers;
    throw;
  }
  outcome.items = state.ResultCount - before;
  outcome.answered = true;
}

void ReleaseRequests() {
  ModuleState& state = State();
  // Resetting each slot drops its request object.
  for (int32_t slot = 1; slot <= kSlotCount; ++slot) state.Requests[slot].reset();
}

}  // namespace varnex
