/*
 * Writes the engine families in Prometheus text form by turning each engine summary into labelled
 * samples. AppendEngineMetrics first keeps up to kMaxEngineRules summaries with their names
 * converted to UTF-8, then writes each family head followed by one sample per kept rule.
 * AppendSample builds every sample line, and AppendHistogram turns bucket counts into running
 * totals. The two suspension gauges are keyed by engine name alone, over the kept rule names plus
 * listed suspended ones.
 */
#include "web/engine_metrics.h"

#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "web/prometheus_text.h"

namespace web {
namespace {

using varnex::EngineFailure;

// The UTF-8 label values of one rule, converted once and reused for every family.
struct Labels {
  std::string sort;
  std::string engine;
};

// name{sort="S",engine="E"[,extra="V"]} value
template <class Value>
void AppendSample(std::string& out, std::string_view name, const Labels* labels,
                  std::string_view engine, std::string_view extra_label,
                  std::string_view extra_value, Value value) {
  out += name;
  out += '{';
  // Each value goes through AppendLabelValue; null labels drop the sort label, and an empty
  // extra_label drops the third one.
  if (labels != nullptr) {
    out += "sort=\"";
    AppendLabelValue(out, labels->sort);
    out += "\",";
  }
  out += "engine=\"";
  AppendLabelValue(out, engine);
  out += '"';
  if (!extra_label.empty()) {
    out += ',';
    out += extra_label;
    out += "=\"";
    AppendLabelValue(out, extra_value);
    out += '"';
  }
  out += "} ";
  AppendSampleValue(out, value);
  out += '\n';
}

// The outcome names of the metrics: "http_status" is written "http_error".
std::string_view OutcomeName(EngineFailure failure) {
  return failure == EngineFailure::kHttpStatus ? "http_error" : varnex::EngineFailureName(failure);
}

// Writes buckets as running totals: with bounds {0.5, 1} and buckets {2, 0, 1}, it writes le="0.5"
// 2, le="1" 2, le="+Inf" 3 and a _count of 3.
template <size_t N>
void AppendHistogram(std::string& out, std::string_view name, const Labels& labels,
                     std::span<const double> bounds, const std::array<int64_t, N>& buckets,
                     double sum) {
  const std::string bucket_name = std::string(name) + "_bucket";
  uint64_t total = 0;
  for (size_t i = 0; i < N; ++i) {
    // A negative count adds nothing, so the running total never falls.
    total += static_cast<uint64_t>(std::max<int64_t>(0, buckets[i]));
    std::string bound = "+Inf";
    // A bucket index past the last bound is labelled +Inf.
    if (i < bounds.size()) {
      bound.clear();
      AppendSampleValue(bound, bounds[i]);
    }
    AppendSample(out, bucket_name, &labels, labels.engine, "le", bound, total);
  }
  AppendSample(out, std::string(name) + "_sum", &labels, labels.engine, "", "", sum);
  // The count is the last running total, the same as the +Inf bucket.
  AppendSample(out, std::string(name) + "_count", &labels, labels.engine, "", "", total);
}

}  // namespace

void AppendEngineMetrics(std::string& out, const varnex::EngineFigures& figures) {
  std::vector<std::pair<Labels, const varnex::EngineSummary*>> rules;
  for (const varnex::EngineSummary& summary : figures.rules) {
    // Rules past the cap are dropped, in the order figures.rules holds them.
    if (rules.size() == kMaxEngineRules) break;
    rules.push_back(
        {{platform::Utf16ToUtf8(summary.sort), platform::Utf16ToUtf8(summary.name)}, &summary});
  }

  AppendFamilyHead(out, "varnex_engine_requests_total",
                   "Requests sent to each engine, by Sort and engine.", "counter");
  for (const auto& [labels, summary] : rules) {
    AppendSample(out, "varnex_engine_requests_total", &labels, labels.engine, "", "",
                 static_cast<uint64_t>(summary->requests));
  }
  AppendFamilyHead(
      out, "varnex_engine_outcomes_total",
      "Engine requests by how they ended: answered, timeout, http_error, refused, tls, too_large, "
      "undecodable, markers, other.",
      "counter");
  for (const auto& [labels, summary] : rules) {
    AppendSample(out, "varnex_engine_outcomes_total", &labels, labels.engine, "outcome", "answered",
                 static_cast<uint64_t>(summary->answers));
    // Every failure kind after kNone is a candidate outcome; answers were written just above under
    // "answered".
    for (int i = static_cast<int>(EngineFailure::kNone) + 1; i < varnex::kEngineFailureCount; ++i) {
      const auto failure = static_cast<EngineFailure>(i);
      const int64_t count = summary->failures[static_cast<size_t>(i)];
      // Suspended requests are left out of the outcomes, and zero counts write no sample.
      if (failure == EngineFailure::kSuspended || count == 0) continue;
      AppendSample(out, "varnex_engine_outcomes_total", &labels, labels.engine, "outcome",
                   OutcomeName(failure), static_cast<uint64_t>(count));
    }
  }
  AppendFamilyHead(out, "varnex_engine_answer_duration_seconds",
                   "Time from an engine request to its end.", "histogram");
  for (const auto& [labels, summary] : rules) {
    AppendHistogram(out, "varnex_engine_answer_duration_seconds", labels,
                    varnex::kEngineSecondsBounds, summary->seconds_buckets, summary->seconds_sum);
  }
  AppendFamilyHead(out, "varnex_engine_items", "Result items cut from each engine answer.",
                   "histogram");
  for (const auto& [labels, summary] : rules) {
    AppendHistogram(out, "varnex_engine_items", labels, varnex::kEngineItemsBounds,
                    summary->items_buckets, summary->items_sum);
  }

  // Suspension is the engine's, whatever the Sort: one series per name.
  std::set<std::string> names;
  // Every kept rule name gets a suspension series even when it is not suspended; suspended names
  // are added only while the set is below the cap.
  for (const auto& [labels, summary] : rules) names.insert(labels.engine);
  for (const auto& [name, until] : figures.suspended) {
    if (names.size() < kMaxEngineRules) names.insert(platform::Utf16ToUtf8(name));
  }
  // Suspended: listed (a trial under way is listed with the time it began).
  auto suspended = [&](const std::string& name) {
    // Looks up by converting the UTF-8 name back to UTF-16, the form that figures.suspended is
    // keyed by.
    return figures.suspended.find(platform::Utf8ToUtf16(name));
  };
  auto until_of = [&](const std::string& name) -> double {
    auto found = suspended(name);
    if (found == figures.suspended.end()) return 0;
    // The until time as seconds since its clock's epoch, as a double; a name that is not listed
    // gives 0.
    return std::chrono::duration<double>(found->second.time_since_epoch()).count();
  };
  AppendFamilyHead(out, "varnex_engine_suspended",
                   "1 while an engine is not asked after failing again and again (or while one "
                   "search tries it), "
                   "0 otherwise.",
                   "gauge");
  for (const std::string& name : names) {
    // Null labels: these gauges carry no sort label.
    AppendSample(out, "varnex_engine_suspended", nullptr, name, "", "",
                 suspended(name) != figures.suspended.end() ? 1.0 : 0.0);
  }
  AppendFamilyHead(out, "varnex_engine_suspended_until_seconds",
                   "When (Unix time) a suspended engine is asked again; 0 while it is asked.",
                   "gauge");
  for (const std::string& name : names) {
    AppendSample(out, "varnex_engine_suspended_until_seconds", nullptr, name, "", "",
                 until_of(name));
  }
}

}  // namespace web
