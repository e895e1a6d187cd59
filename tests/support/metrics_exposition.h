// A strict reader of the Prometheus text exposition format (version 0.0.4)
// for tests: every line must be blank, a comment, or `name{labels} value`;
// each family has its HELP and TYPE once, before its samples; label values
// use only the escapes \\ \" \n; a histogram's buckets are cumulative in the
// order of their bounds and its "+Inf" bucket equals its count. What breaks a
// rule is listed in `errors`. Header-only.
#ifndef VARNEX_TESTS_SUPPORT_METRICS_EXPOSITION_H_
#define VARNEX_TESTS_SUPPORT_METRICS_EXPOSITION_H_

#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace varnex_test {

// One sample line: the metric name, its labels with escapes already undone, and its value. Any
// time stamp on the line is dropped.
struct MetricSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The result of ParseExposition: samples in text order, HELP and TYPE text keyed by family name,
// and the rule breaks found. A line that breaks a syntax rule adds an error and no sample. A
// sample that only breaks an ordering rule is still kept.
struct Exposition {
  std::vector<MetricSample> samples;
  std::map<std::string, std::string> types;  // family name -> type
  std::map<std::string, std::string> helps;
  std::vector<std::string> errors;

  // The value of the sample `name` whose labels include `labels`; none when
  // there is no such sample.
  std::optional<double> Value(const std::string& name,
                              const std::map<std::string, std::string>& labels = {}) const {
    // A linear scan in which the first matching sample in text order wins. With empty `labels`,
    // that is the first sample of that name, whatever its labels.
    for (const MetricSample& sample : samples) {
      if (sample.name != name) continue;
      bool match = true;
      for (const auto& [key, value] : labels) {
        auto found = sample.labels.find(key);
        // Every requested key must be present with an equal value; any extra labels on the sample
        // are ignored.
        match &= found != sample.labels.end() && found->second == value;
      }
      if (match) return sample.value;
    }
    return std::nullopt;
  }
  // As Value, 0 when missing.
  double ValueOr0(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    // Here a missing sample and a sample whose value is 0 look the same.
    return Value(name, labels).value_or(0);
  }
};

namespace exposition_detail {

// Letters and '_' may appear anywhere, and ':' too when `colon` holds; digits may appear only
// after the first character. Metric names are read with colons allowed, label names without.
inline bool NameChar(char c, bool first, bool colon) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
  return letter || (!first && c >= '0' && c <= '9');
}

// Returns the index just past the longest name starting at `at`. When no name starts there it
// returns `at` itself, which callers treat as an empty name.
inline size_t ReadName(std::string_view line, size_t at, bool colon) {
  size_t end = at;
  while (end < line.size() && NameChar(line[end], end == at, colon)) ++end;
  return end;
}

// The special spellings are matched exactly first. Anything else must be consumed whole by strtod,
// so "1.5" parses but "1.5x" does not. The copy supplies the terminating null that strtod needs.
inline std::optional<double> ReadValue(std::string_view text) {
  if (text == "+Inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  // Without this check an empty text would parse as 0, because strtod then stops right at the end
  // of the empty copy.
  if (text.empty()) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// The family a sample belongs to: its name, or for a histogram's series the
// name without _bucket, _sum or _count.
inline std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
  // Strips a suffix only for histograms. For "req_seconds_count", the base "req_seconds" is
  // returned only if its TYPE has already declared a histogram; otherwise the name is its own
  // family. The size check keeps a bare "_sum" from giving an empty base.
  for (std::string_view suffix : {"_bucket", "_sum", "_count"}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      std::string base = name.substr(0, name.size() - suffix.size());
      auto type = types.find(base);
      if (type != types.end() && type->second == "histogram") return base;
    }
  }
  return name;
}

}  // namespace exposition_detail

// Checks syntax and order line by line, then makes one pass over every histogram family. It never
// throws: each line's problem is recorded as "why: line".
inline Exposition ParseExposition(std::string_view text) {
  using namespace exposition_detail;
  Exposition out;
  auto fail = [&out](const std::string& line, const std::string& why) {
    out.errors.push_back(why + ": " + line);
  };
  // Families that already have a sample, so that a later HELP or TYPE for them can be flagged.
  std::set<std::string> sampled_families;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line is still parsed; the missing final line feed is only reported.
    if (end == std::string_view::npos) {
      out.errors.push_back("the text does not end with a line feed");
      end = text.size();
    }
    const std::string line(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      // Both prefixes are seven characters long, so the name starts at index 7, and the third
      // character tells HELP from TYPE.
      const bool help = line[2] == 'H';
      const size_t name_end = ReadName(line, 7, true);
      const std::string name = line.substr(7, name_end - 7);
      // The name must be followed by a blank; "# TYPE foo" with nothing after it is malformed.
      if (name.empty() || name_end >= line.size() || line[name_end] != ' ') {
        fail(line, "a malformed HELP or TYPE line");
        continue;
      }
      auto& table = help ? out.helps : out.types;
      if (table.count(name)) fail(line, "a second HELP or TYPE");
      if (sampled_families.count(name)) fail(line, "HELP or TYPE after the family's samples");
      const std::string rest = line.substr(name_end + 1);
      if (!help && rest != "counter" && rest != "gauge" && rest != "histogram" && rest != "summary" &&
          rest != "untyped") {
        fail(line, "an unknown type");
      }
      // The text is stored even after an error, so a repeated line overwrites the earlier text.
      table[name] = rest;
      continue;
    }
    // Any other comment line is ignored.
    if (line.starts_with("#")) continue;
    MetricSample sample;
    size_t at = ReadName(line, 0, true);
    sample.name = line.substr(0, at);
    if (sample.name.empty()) {
      fail(line, "no metric name");
      continue;
    }
    bool ok = true;
    if (at < line.size() && line[at] == '{') {
      ++at;
      while (ok && at < line.size() && line[at] != '}') {
        const size_t label_end = ReadName(line, at, false);
        const std::string label = line.substr(at, label_end - at);
        // The label name must be followed directly by '=' and an opening quote, with no blanks
        // around them.
        if (label.empty() || label_end + 1 >= line.size() || line[label_end] != '=' ||
            line[label_end + 1] != '"') {
          ok = false;
          break;
        }
        at = label_end + 2;
        std::string value;
        // Copies the value up to the unescaped closing quote. Any other escape, or a backslash at
        // the end of the line, makes the labels malformed.
        while (at < line.size() && line[at] != '"') {
          if (line[at] == '\\') {
            if (at + 1 >= line.size()) { ok = false; break; }
            const char escaped = line[at + 1];
            if (escaped == '\\' || escaped == '"') value += escaped;
            else if (escaped == 'n') value += '\n';
            else { ok = false; break; }
            at += 2;
          } else {
            value += line[at++];
          }
        }
        // Reaching the end of the line without a closing quote is malformed.
        if (!ok || at >= line.size()) { ok = false; break; }
        ++at;  // the closing quote
        // A repeated label name makes the whole sample fail as malformed labels.
        if (sample.labels.count(label)) ok = false;
        sample.labels[label] = value;
        if (at < line.size() && line[at] == ',') ++at;
      }
      // This also catches a label block that is never closed by '}'.
      if (!ok || at >= line.size()) {
        fail(line, "malformed labels");
        continue;
      }
      ++at;  // '}'
    }
    // Exactly one blank must come before the value: with two blanks, the value text is empty and
    // gets reported as malformed.
    if (at >= line.size() || line[at] != ' ') {
      fail(line, "no blank before the value");
      continue;
    }
    std::string value_text = line.substr(at + 1);
    // Whatever follows the next blank is taken as the optional time stamp and is not checked.
    if (size_t blank = value_text.find(' '); blank != std::string::npos) value_text.resize(blank);  // a time stamp
    std::optional<double> value = ReadValue(value_text);
    if (!value) {
      fail(line, "a malformed value");
      continue;
    }
    sample.value = *value;
    // The lookup uses only the TYPEs seen so far, so a _bucket sample maps to its histogram only
    // if that TYPE came first.
    const std::string family = FamilyOf(sample.name, out.types);
    if (!out.types.count(family) || !out.helps.count(family)) fail(line, "a sample before its HELP and TYPE");
    sampled_families.insert(family);
    out.samples.push_back(std::move(sample));
  }
  // Histograms: cumulative buckets, +Inf equal to the count.
  for (const auto& [family, type] : out.types) {
    if (type != "histogram") continue;
    // Keyed by the label set without "le": the (bound, cumulative count) pairs in text order, and
    // the _count value.
    std::map<std::map<std::string, std::string>, std::vector<std::pair<double, double>>> buckets;
    std::map<std::map<std::string, std::string>, double> counts;
    for (const MetricSample& sample : out.samples) {
      std::map<std::string, std::string> labels = sample.labels;
      if (sample.name == family + "_bucket") {
        auto le = labels.find("le");
        // The "le" value goes through ReadValue, so "+Inf" becomes infinity.
        std::optional<double> bound = le == labels.end() ? std::nullopt : ReadValue(le->second);
        if (!bound) {
          out.errors.push_back(family + ": a bucket without a readable le");
          continue;
        }
        labels.erase("le");
        buckets[labels].emplace_back(*bound, sample.value);
      } else if (sample.name == family + "_count") {
        counts[labels] = sample.value;
      }
    }
    for (const auto& [labels, series] : buckets) {
      // Each bound must be strictly above the one before it, and each count at least the one
      // before it. Buckets le 0.1→2, 1→5, +Inf→7 pass; 5 followed by 2 is reported.
      for (size_t i = 1; i < series.size(); ++i) {
        if (!(series[i].first > series[i - 1].first) || series[i].second < series[i - 1].second) {
          out.errors.push_back(family + ": buckets not ascending or not cumulative");
        }
      }
      // The last bucket in text order must be +Inf, and its count must equal the _count with the
      // same labels, e.g. 7 and 7. A series with buckets but no _count is reported as differing.
      if (series.empty() || series.back().first != std::numeric_limits<double>::infinity()) {
        out.errors.push_back(family + ": no +Inf bucket");
      } else if (!counts.count(labels) || counts[labels] != series.back().second) {
        out.errors.push_back(family + ": the +Inf bucket differs from the count");
      }
    }
  }
  return out;
}

// The errors, one a line, for a test's message.
inline std::string DescribeErrors(const Exposition& exposition) {
  // Puts a line feed after each error; the result is empty when there are no errors.
  std::ostringstream text;
  for (const auto& error : exposition.errors) text << error << "\n";
  return text.str();
}

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_METRICS_EXPOSITION_H_
