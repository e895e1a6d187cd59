// The engine statistics pages: /stats (HTML, in the frame of the other
// pages) and /api/stats (JSON). Per engine: answers, failures by kind, the
// median and 90th percentile of its recent answer times, and whether it is
// suspended (until when), one row per Sort and engine. They show what the
// searches of this process saw, or with a Redis queue those of every worker
// of the site; a process that sees no searches has no figures, and says so.
//
//   {"kept": true,
//    "engines": [{"sort": "web", "name": "A", "answers": 12, "failures": {"timeout": 1, ...},
//                 "median_ms": 140, "p90_ms": 310,
//                 "suspended": false, "suspended_until": null}]}
//
// "failures" holds every kind but "none", zero or not. Every text is escaped.
// Pure functions: thread-safe.
#ifndef VARNEX_WEB_STATS_PAGE_H_
#define VARNEX_WEB_STATS_PAGE_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "search/engine_stats.h"
#include "web/language.h"

namespace web {

// One engine's line of the pages.
struct EngineStatsRow {
  varnex::EngineSummary summary;
  std::optional<std::chrono::system_clock::time_point> suspended_until;
};

// What the pages show: `kept` false when the process keeps no figures.
struct EngineStatsView {
  bool kept = false;
  bool site = false;  // every worker's figures (a Redis queue)
  std::vector<EngineStatsRow> rows;  // by name
};

// The view from the statistics and the suspensions (either may be missing);
// an engine that is suspended but not yet counted gets a row too. A
// suspension shows on every row of its engine name, in every Sort.
EngineStatsView MakeEngineStatsView(const varnex::EngineStats* stats,
                                    const std::map<std::u16string, std::chrono::system_clock::time_point>& suspended);
EngineStatsView MakeEngineStatsView(const varnex::EngineFigures& figures);

std::string RenderStatsPage(Language language, const EngineStatsView& view);
std::string StatsToJson(const EngineStatsView& view);

}  // namespace web

#endif  // VARNEX_WEB_STATS_PAGE_H_
