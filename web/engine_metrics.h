// The engine series of the metrics, written from the figures of the moment
// (varnex::EngineFigures: this process's own, or a whole site's merged from
// Redis) each time the metrics are asked for: per Sort and engine its
// requests, outcomes by kind, answer time and items per answer, and per
// engine name whether it is suspended and until when. Two rules of one
// engine name in different Sorts are two series. At most kMaxEngineRules
// rules are written (the first by Sort and name), so that the exposition
// stays bounded whatever the catalogue holds. Pure functions: thread-safe.
#ifndef VARNEX_WEB_ENGINE_METRICS_H_
#define VARNEX_WEB_ENGINE_METRICS_H_

#include <cstddef>
#include <string>

#include "search/engine_stats.h"

namespace web {

inline constexpr size_t kMaxEngineRules = 500;

// Appends the families varnex_engine_requests_total,
// varnex_engine_outcomes_total, varnex_engine_answer_duration_seconds,
// varnex_engine_items, varnex_engine_suspended and
// varnex_engine_suspended_until_seconds (Unix time; 0 when asked) to `out`.
void AppendEngineMetrics(std::string& out, const varnex::EngineFigures& figures);

}  // namespace web

#endif  // VARNEX_WEB_ENGINE_METRICS_H_
