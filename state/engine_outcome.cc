/*
 * Converts failure kinds to their stable names and back, and writes a time as local clock time
 * with its UTC offset.
 */
#include "state/engine_outcome.h"

#include <cstdio>
#include <ctime>

namespace varnex {

std::string_view EngineFailureName(EngineFailure failure) {
  switch (failure) {
    case EngineFailure::kNone: return "none";
    case EngineFailure::kTimeout: return "timeout";
    case EngineFailure::kHttpStatus: return "http_status";
    case EngineFailure::kRefused: return "refused";
    case EngineFailure::kTls: return "tls";
    case EngineFailure::kTooLarge: return "too_large";
    case EngineFailure::kUndecodable: return "undecodable";
    case EngineFailure::kMarkers: return "markers";
    case EngineFailure::kSuspended: return "suspended";
    case EngineFailure::kOther: return "other";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it shares
  // kOther's name.
  return "other";
}

EngineFailure EngineFailureNamed(std::string_view name) {
  // Linear search over every enumerator through kOther, matching names exactly, so "Timeout" gives
  // kOther.
  for (int i = 0; i < kEngineFailureCount; ++i) {
    const auto failure = static_cast<EngineFailure>(i);
    if (EngineFailureName(failure) == name) return failure;
  }
  return EngineFailure::kOther;
}

std::string LocalClockTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return "??:??:?? UTC";
  char text[16] = "??:??:??";
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  std::string clock = std::string(text) + " UTC";
  // tm_gmtoff is seconds east of UTC: -19800 gives -330 minutes, so 330/60 = 5 and 330%60 = 30
  // give "-05:30".
  const long offset_minutes = local.tm_gmtoff / 60;
  if (offset_minutes != 0) {
    const long minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+', minutes / 60, minutes % 60);
    clock += zone;
  }
  return clock;
}

}  // namespace varnex
