/*
 * Defines one data-less automation class per slot, each a template instance fixed to its slot
 * number, and registers all of them by ProgID at static initialization so that they can be created
 * by name. A handler's only method, StateChange, calls HandleStateChange with its slot.
 * HandlerProgId maps a slot to the ProgID of its class.
 */
#include "search/completion_handlers.h"

#include <memory>
#include <utility>

#include "platform/automation.h"
#include "search/concurrent_fetch.h"
#include "state/module_state.h"

namespace varnex {

namespace {

// Entry 0 is empty so that kProgIds[slot] lines up with slots 1..10; the array holds kSlotCount +
// 1 entries.
constexpr std::string_view kProgIds[kSlotCount + 1] = {
    "",
    "Varnex.Thread1",
    "Varnex.Thread2",
    "Varnex.Thread3",
    "Varnex.Thread4",
    "Varnex.Thread5",
    "Varnex.Thread6",
    "Varnex.Thread7",
    "Varnex.Thread8",
    "Varnex.Thread9",
    "Varnex.Thread10",
};

// The handler class of slot `Slot`.
template <int32_t Slot>
class Thread : public platform::AutomationObject {
 public:
  std::string_view ProgId() const override { return kProgIds[Slot]; }

  void StateChange() { HandleStateChange(Slot); }

 protected:
  const platform::MethodTable& Methods() const override {
    static const platform::MethodTable table =
        platform::MethodTable().Add("StateChange", &Thread::StateChange);
    return table;
  }
};

// The integer sequence runs 0..kSlotCount-1, so each Slots + 1 is a slot number; the fold
// registers one factory per slot.
template <int32_t... Slots>
bool RegisterHandlers(std::integer_sequence<int32_t, Slots...>) {
  (platform::ClassRegistry::Global().Register(
       std::string(kProgIds[Slots + 1]), [] { return std::make_shared<Thread<Slots + 1>>(); }),
   ...);
  return true;
}

// Evaluated during static initialization; the bool exists only to run the registration.
[[maybe_unused]] const bool registered = RegisterHandlers(std::make_integer_sequence<int32_t, kSlotCount>());

}  // namespace

std::string_view HandlerProgId(int32_t slot) {
  return slot >= 1 && slot <= kSlotCount ? kProgIds[slot] : std::string_view();
}

}  // namespace varnex
