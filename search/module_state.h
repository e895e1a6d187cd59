// The module state of Varnex: the variables that every procedure and class of
// the library shares.
//
// Each thread has its own copy, created empty on the thread's first use and
// kept for the thread's life; all Varnex objects on one thread share it and
// objects on different threads share nothing, so no lock is needed. Reach it
// with State().
#ifndef VARNEX_SEARCH_MODULE_STATE_H_
#define VARNEX_SEARCH_MODULE_STATE_H_

#include <cstdint>
#include <string>

namespace varnex {

struct ModuleState {
  // The settings have been given; Search and Agent do nothing while it is 0.
  int32_t Configured = 0;

  // Settings, stored as given by the Config methods.
  std::u16string ServerName;
  std::u16string DBUsername;
  std::u16string DBPassword;
  std::u16string DBName;
  std::u16string CachePath;
  std::u16string ServerPath;

  // The search under way.
  int32_t EngineCount = 0;
  int32_t ResultCount = 0;
  int32_t WordCount = 0;
  std::u16string CurrentSort;
  std::u16string CurrentFolder;
  std::u16string CurrentKey;
};

// The calling thread's module state.
ModuleState& State();

}  // namespace varnex

#endif  // VARNEX_SEARCH_MODULE_STATE_H_
