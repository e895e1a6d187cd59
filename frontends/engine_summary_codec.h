// The engine summaries (search/engine_stats.h) as a worker reports them to
// the rest of its site through Redis: compact JSON, Sort and engine names in
// UTF-8, with the newest kReportedAnswerTimes answer times of each rule.
// Decoding takes what a report of another version or a damaged one
// holds as far as it can be read and raises nothing: a report that cannot be
// read at all gives no summary, and a value out of range counts as 0. Pure
// functions: thread-safe.
#ifndef VARNEX_FRONTENDS_ENGINE_SUMMARY_CODEC_H_
#define VARNEX_FRONTENDS_ENGINE_SUMMARY_CODEC_H_

#include <string>
#include <string_view>
#include <vector>

#include "search/engine_stats.h"

namespace varnex {

inline constexpr size_t kReportedAnswerTimes = 64;

std::string EncodeEngineSummaries(const std::vector<EngineSummary>& summaries);
std::vector<EngineSummary> DecodeEngineSummaries(std::string_view text);

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_ENGINE_SUMMARY_CODEC_H_
