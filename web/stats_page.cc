/*
 * Merges engine summaries with suspension times into one row per engine name and Sort, then
 * renders those rows as an HTML table or as JSON. The suspension map is keyed by engine name
 * alone, so a suspension marks every row of that name. A suspended engine with no summary still
 * gets a row, with an empty Sort. Both renderers count failures by kind, skipping kNone. The HTML
 * shows only non-zero kinds, while the JSON lists every kind.
 */
#include "web/stats_page.h"

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "platform/text.h"
#include "web/html_text.h"
#include "web/page_frame.h"

namespace web {
namespace {

using Json = nlohmann::ordered_json;
using varnex::EngineFailure;

// Names and Sorts are UTF-16, so they are converted to UTF-8 before HTML escaping.
std::string Html(std::u16string_view text) { return EscapeHtml(platform::Utf16ToUtf8(text)); }

// The failure kinds a row counts: all but kNone.
constexpr EngineFailure FailureAt(int index) { return static_cast<EngineFailure>(index); }
// Kinds are counted from the one after kNone up to kEngineFailureCount, so kNone's count is never
// shown.
constexpr int kFirstFailure = static_cast<int>(EngineFailure::kNone) + 1;

std::string Number(int64_t value) { return "<td class=\"number\">" + std::to_string(value) + "</td>"; }

std::string Milliseconds(const varnex::EngineSummary& summary, int32_t ms) {
  // With no answers, the median and p90 cells show "-" instead of a number.
  return summary.answers == 0 ? "<td class=\"number\">-</td>"
                              : "<td class=\"number\">" + std::to_string(ms) + " ms</td>";
}

// "timeout 2, http_status 1", or "0".
std::string FailureCounts(const varnex::EngineSummary& summary) {
  std::string text;
  for (int i = kFirstFailure; i < varnex::kEngineFailureCount; ++i) {
    const int64_t count = summary.failures[static_cast<size_t>(i)];
    // Kinds with no failures are left out. A summary with only two timeouts gives "timeout 2".
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(varnex::EngineFailureName(FailureAt(i))) + " " + std::to_string(count);
  }
  return text.empty() ? "0" : text;
}

}  // namespace

EngineStatsView MakeEngineStatsView(const varnex::EngineStats* stats,
                                    const std::map<std::u16string, std::chrono::system_clock::time_point>& suspended) {
  // Null `stats` yields a view marked not kept with no summaries, though suspended engines still
  // get rows.
  varnex::EngineFigures figures;
  figures.kept = stats != nullptr;
  if (stats != nullptr) figures.rules = stats->Summaries();
  figures.suspended = suspended;
  return MakeEngineStatsView(figures);
}

EngineStatsView MakeEngineStatsView(const varnex::EngineFigures& figures) {
  EngineStatsView view;
  view.kept = figures.kept;
  view.site = figures.site;
  // By name, then Sort.
  std::map<std::pair<std::u16string, std::u16string>, EngineStatsRow> rows;
  // Names with a summary are recorded so that their suspension only marks those rows and does not
  // add a row with an empty Sort.
  std::set<std::u16string> counted;
  for (const varnex::EngineSummary& summary : figures.rules) {
    rows[{summary.name, summary.sort}].summary = summary;
    counted.insert(summary.name);
  }
  for (const auto& [name, until] : figures.suspended) {
    if (!counted.contains(name)) rows[{name, u""}].summary.name = name;
  }
  // Rows come out in map order, by name then Sort, and each takes its name's suspension time when
  // there is one.
  for (auto& [key, row] : rows) {
    auto suspended = figures.suspended.find(key.first);
    if (suspended != figures.suspended.end()) row.suspended_until = suspended->second;
    view.rows.push_back(std::move(row));
  }
  return view;
}

std::string RenderStatsPage(Language language, const EngineStatsView& view) {
  const PageTexts& texts = TextsFor(language);
  std::string html = PageStart(texts, std::string(texts.stats_title) + " - " + std::string(texts.site_name));
  html += kHeaderEnd;
  html += "<h1>" + EscapeHtml(texts.stats_title) + "</h1>\n";
  if (!view.kept) {
    html += "<p class=\"note\">" + EscapeHtml(texts.stats_not_kept) + "</p>\n";
  } else {
    html += "<p class=\"note\">" + EscapeHtml(view.site ? texts.stats_site_scope : texts.stats_scope) + "</p>\n";
  }
  // An empty table is left out. The "none" text appears only when figures are kept, since the page
  // already says they are not.
  if (view.rows.empty()) {
    if (view.kept) html += "<p>" + EscapeHtml(texts.stats_none) + "</p>\n";
    html += PageEnd(texts);
    return html;
  }
  html += "<div class=\"table\"><table class=\"stats\">\n<thead><tr>";
  for (std::string_view heading : {texts.stats_engine, texts.stats_sort, texts.stats_answers, texts.stats_failures,
                                   texts.stats_median, texts.stats_p90, texts.stats_state}) {
    html += "<th scope=\"col\">" + EscapeHtml(heading) + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  for (const EngineStatsRow& row : view.rows) {
    const varnex::EngineSummary& summary = row.summary;
    html += "<tr><th scope=\"row\">" + Html(summary.name) + "</th>";
    html += "<td>" + Html(summary.sort) + "</td>";
    html += Number(summary.answers);
    html += "<td>" + EscapeHtml(FailureCounts(summary)) + "</td>";
    html += Milliseconds(summary, summary.median_ms);
    html += Milliseconds(summary, summary.p90_ms);
    html += "<td>";
    html += row.suspended_until ? EscapeHtml(std::string(texts.stats_suspended) + " " +
                                             varnex::LocalClockTime(*row.suspended_until))
                                : EscapeHtml(texts.stats_available);
    html += "</td></tr>\n";
  }
  html += "</tbody>\n</table></div>\n";
  html += PageEnd(texts);
  return html;
}

std::string StatsToJson(const EngineStatsView& view) {
  Json json;
  json["kept"] = view.kept;
  Json engines = Json::array();
  for (const EngineStatsRow& row : view.rows) {
    const varnex::EngineSummary& summary = row.summary;
    Json failures = Json::object();
    // Unlike the HTML, every failure kind after kNone is listed, with zero counts included.
    for (int i = kFirstFailure; i < varnex::kEngineFailureCount; ++i) {
      failures[std::string(varnex::EngineFailureName(FailureAt(i)))] = summary.failures[static_cast<size_t>(i)];
    }
    Json engine;
    engine["sort"] = platform::Utf16ToUtf8(summary.sort);
    engine["name"] = platform::Utf16ToUtf8(summary.name);
    engine["answers"] = summary.answers;
    engine["failures"] = std::move(failures);
    engine["median_ms"] = summary.median_ms;
    engine["p90_ms"] = summary.p90_ms;
    engine["suspended"] = row.suspended_until.has_value();
    engine["suspended_until"] =
        row.suspended_until ? Json(varnex::LocalClockTime(*row.suspended_until)) : Json(nullptr);
    engines.push_back(std::move(engine));
  }
  json["engines"] = std::move(engines);
  // The replace handler puts replacement characters where UTF-8 is invalid, instead of having dump
  // throw. The JSON carries no scope field for `site`.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace web
