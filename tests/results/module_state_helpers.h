// Helpers for the tests of tests/results: a fresh module state and items
// appended the way extraction appends them.
#ifndef VARNEX_TESTS_RESULTS_MODULE_STATE_HELPERS_H_
#define VARNEX_TESTS_RESULTS_MODULE_STATE_HELPERS_H_

#include <cstdint>
#include <string>

#include "state/module_state.h"

namespace varnex {

// The calling thread's module state as a new thread finds it.
inline void ResetModuleState() { State() = ModuleState(); }

// Appends item ResultCount + 1 to a state built by ResetModuleState.
inline void AddItem(const std::u16string& url, const std::u16string& engine, int32_t position,
                    const std::u16string& title = u"title", const std::u16string& content = u"content") {
  ModuleState& state = State();
  const int32_t k = ++state.ResultCount;
  state.ResultUrl.push_back(url);
  state.ResultTitle.push_back(title);
  state.ResultContent.push_back(content);
  state.ResultEngine.push_back(engine);
  state.ResultPosition.push_back(position);
  state.ResultOrder.push_back(k);
  state.ResultEngineList.push_back(u"");
}

inline void AddWord(const std::u16string& word) {
  ModuleState& state = State();
  ++state.WordCount;
  state.RelatedWords.push_back(word + u"\r\n");
}

}  // namespace varnex

#endif  // VARNEX_TESTS_RESULTS_MODULE_STATE_HELPERS_H_
