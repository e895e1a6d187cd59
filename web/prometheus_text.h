// The pieces of the Prometheus text exposition format (version 0.0.4) that
// need care: which names it allows, how HELP texts and label values are
// escaped, and how sample values are written. Pure functions: thread-safe.
#ifndef VARNEX_WEB_PROMETHEUS_TEXT_H_
#define VARNEX_WEB_PROMETHEUS_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace web {

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*, and not starting with "__" (reserved).
bool IsLabelName(std::string_view name);

// A HELP text: "\" and line feeds escaped.
void AppendHelpText(std::string& out, std::string_view text);
// A label value between its quotes: "\", '"' and line feeds escaped.
void AppendLabelValue(std::string& out, std::string_view value);

// A family's "# HELP" and "# TYPE" lines.
void AppendFamilyHead(std::string& out, std::string_view name, std::string_view help, std::string_view type);

// "12", "0.25", "1e+21", "+Inf", "-Inf", "NaN".
void AppendSampleValue(std::string& out, double value);
void AppendSampleValue(std::string& out, uint64_t value);

}  // namespace web

#endif  // VARNEX_WEB_PROMETHEUS_TEXT_H_
