#include "state/engine_outcome.h"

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
  return "other";
}

EngineFailure EngineFailureNamed(std::string_view name) {
  for (int i = 0; i < kEngineFailureCount; ++i) {
    const auto failure = static_cast<EngineFailure>(i);
    if (EngineFailureName(failure) == name) return failure;
  }
  return EngineFailure::kOther;
}

std::string LocalClockTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  char text[16] = "??:??:??";
  if (localtime_r(&seconds, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace varnex
