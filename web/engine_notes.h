// The short texts that say how an engine failed a search, in the page's
// language: "Gamma did not answer in time", "Beta answered HTTP 503",
// "Delta suspended until 14:03:12". Plain text (the caller escapes it).
// Pure functions: thread-safe.
#ifndef VARNEX_WEB_ENGINE_NOTES_H_
#define VARNEX_WEB_ENGINE_NOTES_H_

#include <string>
#include <vector>

#include "state/engine_outcome.h"
#include "web/language.h"

namespace web {

// What befell the engine of `outcome` (which did not answer), after its name.
std::string EngineFailureNote(const PageTexts& texts, const varnex::EngineOutcome& outcome);

// One line naming every engine of `outcomes` that did not answer, with what
// befell it; "" when every one answered.
std::string EngineFailuresLine(const PageTexts& texts, const std::vector<varnex::EngineOutcome>& outcomes);

}  // namespace web

#endif  // VARNEX_WEB_ENGINE_NOTES_H_
