// How one engine did in one search: whether it answered, how long it took,
// how many items it gave, and, when it did not answer usably, the kind of
// failure. A search keeps one per rule it asked (search/search.h); the
// engine statistics and the suspension of failing engines are fed from them.
//
// Plain values and pure functions: thread-safe.
#ifndef VARNEX_STATE_ENGINE_OUTCOME_H_
#define VARNEX_STATE_ENGINE_OUTCOME_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnex {

// Why an engine gave no usable page. The names (EngineFailureName) are
// stable lower-case words, for JSON answers and metrics.
enum class EngineFailure {
  kNone,         // it answered
  kTimeout,      // not done within its time limit
  kHttpStatus,   // it answered with a status other than 200
  kRefused,      // no connection: refused, unreachable, or the name did not resolve
  kTls,          // the secure connection failed (certificate, handshake)
  kTooLarge,     // the body passed the size limit
  kUndecodable,  // the body could not be decoded by the rule's charset
  kMarkers,      // the rule's markers raised an error on the page
  kSuspended,    // not asked: it failed too often lately
  kOther,        // anything else (a redirect loop, a cut-off body, a bad URL, ...)
};
inline constexpr int kEngineFailureCount = static_cast<int>(EngineFailure::kOther) + 1;

// "none", "timeout", "http_status", "refused", "tls", "too_large",
// "undecodable", "markers", "suspended", "other".
std::string_view EngineFailureName(EngineFailure failure);
// The failure of that name; kOther for a name not known.
EngineFailure EngineFailureNamed(std::string_view name);

struct EngineOutcome {
  std::u16string name;  // the rule's Engine column, as the result lists name it
  bool answered = false;
  // From sending the request to its end (or to giving it up); 0 when it was
  // never sent.
  int32_t ms = 0;
  // Items taken from its page (some may be taken before a markers failure).
  int32_t items = 0;
  EngineFailure failure = EngineFailure::kNone;
  int32_t status = 0;  // the HTTP status, for kHttpStatus
  // When it will be asked again, for kSuspended.
  std::optional<std::chrono::system_clock::time_point> suspended_until;
  // The Sort of the search, which with the name tells rules apart.
  std::u16string sort;
};

// `time` as "HH:MM:SS UTC+HH:MM" in the machine's local time, with its
// offset from UTC ("HH:MM:SS UTC" where the clock is UTC).
std::string LocalClockTime(std::chrono::system_clock::time_point time);

}  // namespace varnex

#endif  // VARNEX_STATE_ENGINE_OUTCOME_H_
