/*
 * Turns engine outcomes into the page's failure texts: EngineFailuresLine picks the engines that
 * did not answer, and EngineFailureNote picks each one's text by its failure kind.
 */
#include "web/engine_notes.h"

#include "platform/text.h"

namespace web {

std::string EngineFailureNote(const PageTexts& texts, const varnex::EngineOutcome& outcome) {
  using varnex::EngineFailure;
  switch (outcome.failure) {
    case EngineFailure::kTimeout: return std::string(texts.engine_timeout);
    case EngineFailure::kHttpStatus:
      // The HTTP status number follows its text.
      return std::string(texts.engine_http_status) + " " + std::to_string(outcome.status);
    case EngineFailure::kRefused: return std::string(texts.engine_refused);
    case EngineFailure::kTls: return std::string(texts.engine_tls);
    case EngineFailure::kTooLarge: return std::string(texts.engine_too_large);
    case EngineFailure::kUndecodable: return std::string(texts.engine_undecodable);
    case EngineFailure::kMarkers: return std::string(texts.engine_markers);
    case EngineFailure::kSuspended:
      return std::string(texts.engine_suspended) +
             (outcome.suspended_until ? " " + varnex::LocalClockTime(*outcome.suspended_until) : "");
    // No failure and other failures both fall through to the generic text.
    case EngineFailure::kNone:
    case EngineFailure::kOther: break;
  }
  return std::string(texts.engine_other);
}

std::string EngineFailuresLine(const PageTexts& texts, const std::vector<varnex::EngineOutcome>& outcomes) {
  std::string line;
  for (const varnex::EngineOutcome& outcome : outcomes) {
    if (outcome.answered) continue;
    // The separator goes only between entries, never before the first.
    if (!line.empty()) line += texts.engine_separator;
    line += platform::Utf16ToUtf8(outcome.name) + " " + EngineFailureNote(texts, outcome);
  }
  return line;
}

}  // namespace web
