#include "search/concurrent_fetch.h"

#include <memory>

#include "platform/automation.h"
#include "platform/error.h"
#include "platform/http_request.h"
#include "results/result_extraction.h"
#include "search/completion_handlers.h"
#include "state/module_state.h"

namespace varnex {

namespace {

void CheckSlot(int32_t slot, const char* procedure) {
  if (slot < 1 || slot > kSlotCount) {
    throw platform::Error(platform::kSubscriptOutOfRange, procedure,
                          "slot " + std::to_string(slot) + " is not one of 1..10");
  }
}

}  // namespace

void CreateRequests() {
  ModuleState& state = State();
  for (int32_t slot = 1; slot <= kSlotCount; ++slot) {
    if (slot <= state.EngineCount) {
      state.Requests[slot] = std::make_unique<platform::HttpRequest>();
    } else {
      state.Requests[slot].reset();
    }
    state.RequestPending[slot] = 0;
  }
}

void SendRequest(int32_t slot, const std::u16string& url) {
  CheckSlot(slot, "SendRequest");
  ModuleState& state = State();
  state.RequestPending[slot] = 1;
  platform::HttpRequest* request = state.Requests[slot].get();
  if (request == nullptr) {
    state.RequestPending[slot] = 0;
    return;
  }
  // A request that is not on its way does not keep its slot pending.
  std::shared_ptr<platform::AutomationObject> handler;
  try {
    handler = platform::CreateObject(HandlerProgId(slot));
  } catch (...) {
    state.RequestPending[slot] = 0;
    return;
  }
  if (!StartRuleRequest(*request, state.Engine[slot], url, [handler] { handler->Invoke("StateChange", {}); })) {
    state.RequestPending[slot] = 0;
  }
}

void HandleStateChange(int32_t slot) {
  CheckSlot(slot, "StateChange");
  ModuleState& state = State();
  const platform::HttpRequest* request = state.Requests[slot].get();
  if (request == nullptr || request->ReadyState() != platform::HttpRequest::kDone) return;
  // The request has ended: the slot is settled even when the page is unusable
  // or its extraction fails part-way.
  struct Settle {
    int32_t slot;
    ~Settle() { State().RequestPending[slot] = 0; }
  } settle{slot};
  if (request->Status() != 200) return;
  ExtractResults(slot, DecodePage(state.Engine[slot], request->ResponseBody()));
}

void ReleaseRequests() {
  ModuleState& state = State();
  for (int32_t slot = 1; slot <= kSlotCount; ++slot) state.Requests[slot].reset();
}

}  // namespace varnex
