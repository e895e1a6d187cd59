/*
 * Turns a list of engine summaries into one JSON array of objects and back. Encoding writes each
 * summary's counts, bucket arrays and sums as they are, but only its newest answer times. Decoding
 * reads each field through small helpers that fall back to 0 or empty, so one damaged field leaves
 * the rest of its summary readable.
 */
#include "frontends/engine_summary_codec.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace varnex {
namespace {

using Json = nlohmann::json;

template <class T, size_t N>
Json Numbers(const std::array<T, N>& values) {
  return Json(std::vector<T>(values.begin(), values.end()));
}

// A count is kept only when it is a non-negative integer; a string, a negative number or a
// fraction such as 2.5 reads as 0.
int64_t Count(const Json& value) {
  return value.is_number_integer() && value.get<int64_t>() >= 0 ? value.get<int64_t>() : 0;
}

double Amount(const Json& value) {
  return value.is_number() && value.get<double>() >= 0 ? value.get<double>() : 0;
}

// Fills `out` from the front up to N or the array's end, whichever is shorter; extra elements are
// dropped, and a missing or non-array value leaves `out` as it was.
template <size_t N>
void ReadCounts(const Json& object, const char* key, std::array<int64_t, N>& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return;
  for (size_t i = 0; i < N && i < found->size(); ++i) out[i] = Count((*found)[i]);
}

// The last entries of recent_ms, at most kReportedAnswerTimes of them: with 100 times held,
// entries 36 to 99 are written.
std::vector<int32_t> NewestAnswerTimes(const EngineSummary& summary) {
  const size_t count = std::min(kReportedAnswerTimes, summary.recent_ms.size());
  return {summary.recent_ms.end() - static_cast<std::ptrdiff_t>(count), summary.recent_ms.end()};
}

std::u16string Text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return platform::Utf8ToUtf16(found->get<std::string>());
}

}  // namespace

std::string EncodeEngineSummaries(const std::vector<EngineSummary>& summaries) {
  Json list = Json::array();
  for (const EngineSummary& summary : summaries) {
    list.push_back({
        {"sort", platform::Utf16ToUtf8(summary.sort)},
        {"name", platform::Utf16ToUtf8(summary.name)},
        {"requests", summary.requests},
        {"answers", summary.answers},
        {"failures", Numbers(summary.failures)},
        {"seconds", Numbers(summary.seconds_buckets)},
        {"seconds_sum", summary.seconds_sum},
        {"items", Numbers(summary.items_buckets)},
        {"items_sum", summary.items_sum},
        {"recent_ms", NewestAnswerTimes(summary)},
    });
  }
  // The replace handler writes invalid UTF-8 in a Sort or name as replacement characters rather
  // than throwing.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<EngineSummary> DecodeEngineSummaries(std::string_view text) {
  std::vector<EngineSummary> summaries;
  // With exceptions off, unreadable text parses to a discarded value, which is not an array, so
  // nothing is returned.
  const Json list = Json::parse(text, nullptr, false);
  if (!list.is_array()) return summaries;
  for (const Json& object : list) {
    if (!object.is_object()) continue;
    EngineSummary summary;
    summary.sort = Text(object, "sort");
    summary.name = Text(object, "name");
    // A summary without a readable name is dropped whole.
    if (summary.name.empty()) continue;
    summary.requests = Count(object.value("requests", Json()));
    summary.answers = Count(object.value("answers", Json()));
    ReadCounts(object, "failures", summary.failures);
    ReadCounts(object, "seconds", summary.seconds_buckets);
    ReadCounts(object, "items", summary.items_buckets);
    summary.seconds_sum = Amount(object.value("seconds_sum", Json()));
    summary.items_sum = Amount(object.value("items_sum", Json()));
    if (auto recent = object.find("recent_ms"); recent != object.end() && recent->is_array()) {
      for (const Json& ms : *recent) {
        // Keeps at most kAnswerTimeWindow times from the front; a value that is not an integer in
        // 0..INT32_MAX is skipped rather than read as 0.
        if (summary.recent_ms.size() == kAnswerTimeWindow) break;
        if (ms.is_number_integer() && ms.get<int64_t>() >= 0 && ms.get<int64_t>() <= INT32_MAX) {
          summary.recent_ms.push_back(static_cast<int32_t>(ms.get<int64_t>()));
        }
      }
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace varnex
