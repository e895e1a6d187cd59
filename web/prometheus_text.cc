/*
 * Checks names and escapes text for the Prometheus text format, and writes sample values and the
 * HELP and TYPE lines of a family. The registry code builds its lines from these pieces.
 */
#include "web/prometheus_text.h"

#include <charconv>
#include <cmath>

namespace web {
namespace {

// The underscore counts as a letter, so names may start with it.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "\" and line feeds escaped, and with `quote` '"' too.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  // Help text keeps '"' as it is; only label values, written between quotes, also escape it.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

bool IsMetricName(std::string_view name) {
  // Metric names may also start with and contain ':'.
  if (name.empty() || !(IsLetter(name[0]) || name[0] == ':')) return false;
  for (char c : name) {
    if (!IsLetter(c) && !IsDigit(c) && c != ':') return false;
  }
  return true;
}

bool IsLabelName(std::string_view name) {
  // Label names allow no ':' and may not start with "__".
  if (name.empty() || !IsLetter(name[0]) || name.starts_with("__")) return false;
  for (char c : name) {
    if (!IsLetter(c) && !IsDigit(c)) return false;
  }
  return true;
}

void AppendHelpText(std::string& out, std::string_view text) { AppendEscaped(out, text, false); }

void AppendLabelValue(std::string& out, std::string_view value) { AppendEscaped(out, value, true); }

void AppendSampleValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    char text[32];
    // to_chars writes the shortest text that reads back as the same double, so 0.5 gives "0.5"; on
    // error nothing is appended.
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, error == std::errc() ? end : text);
  }
}

void AppendSampleValue(std::string& out, uint64_t value) {
  // 24 bytes hold the 20 digits of the largest uint64_t.
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.append(text, error == std::errc() ? end : text);
}

// This gives "# HELP name text" and "# TYPE name type", each ending in a line feed.
void AppendFamilyHead(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  AppendHelpText(out, help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

}  // namespace web
