#include "search/concurrent_fetch.h"

#include <memory>

#include "platform/automation.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/http_request.h"
#include "platform/text.h"
#include "results/result_extraction.h"
#include "search/completion_handlers.h"
#include "state/module_state.h"

namespace varnex {

namespace {

// Runs `step`; false when it raised.
template <class Step>
bool Succeeds(Step step) {
  try {
    step();
    return true;
  } catch (...) {
    return false;
  }
}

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
  const EngineRecord& rule = state.Engine[slot];
  // Each step that fails is skipped; a request that is not on its way does
  // not keep its slot pending.
  bool started = Succeeds([&] {
    request->Open("GET", url, true);
    std::shared_ptr<platform::AutomationObject> handler =
        platform::CreateObject(HandlerProgId(slot));
    request->SetCompletionHandler([handler] { handler->Invoke("StateChange", {}); });
  });
  Succeeds([&] {
    if (!rule.HeaderName.empty() && !rule.HeaderValue.empty()) {
      request->SetRequestHeader(rule.HeaderName, rule.HeaderValue);
    } else {
      request->SetRequestHeader(u"User-Agent", kDefaultUserAgent);
    }
  });
  started = started && Succeeds([&] { request->Send(); });
  if (!started) state.RequestPending[slot] = 0;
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
  std::u16string text = DecodeBody(request->ResponseBody(), state.Engine[slot].Charset);
  ExtractResults(slot, text);
}

void ReleaseRequests() {
  ModuleState& state = State();
  for (int32_t slot = 1; slot <= kSlotCount; ++slot) state.Requests[slot].reset();
}

std::u16string DecodeBody(std::string_view Body, std::u16string_view Charset) {
  if (Charset.empty()) {
    throw platform::Error(platform::kInvalidArgument, "DecodeBody",
                          "no charset is named to decode the response body");
  }
  return platform::DecodeWithConverter(
      Body, platform::ConverterNameForCharset(platform::Utf16ToUtf8(Charset)));
}

}  // namespace varnex
