/*
 * Hands each thread its own ModuleState, default-built on first call.
 */
#include "state/module_state.h"

namespace varnex {

ModuleState& State() {
  thread_local ModuleState state;
  return state;
}

}  // namespace varnex
