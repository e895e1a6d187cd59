// The completion handlers Thread1 … Thread10: automation classes without data
// (ProgIDs "Varnex.Thread1" … "Varnex.Thread10"), one per slot. Each has one
// method, StateChange, which runs HandleStateChange for its own slot and looks
// at whatever request that slot holds when it runs.
//
// Created by SendRequest for every request it starts; like every Varnex
// object, a handler is called only on the thread that created it.
#ifndef VARNEX_SEARCH_COMPLETION_HANDLERS_H_
#define VARNEX_SEARCH_COMPLETION_HANDLERS_H_

#include <cstdint>
#include <string_view>

namespace varnex {

// The ProgID of the handler class that serves `slot` (1..10); "" for any
// other slot.
std::string_view HandlerProgId(int32_t slot);

}  // namespace varnex

#endif  // VARNEX_SEARCH_COMPLETION_HANDLERS_H_
