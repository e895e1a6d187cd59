/*
 * Turns an engine rule into a list of problems, each tied to the columns it concerns, and turns
 * that list into a single invalid-argument Error when a caller refuses the rule. RuleProblems runs
 * every check in a fixed order and does not stop at the first failure. CheckRule keeps only the
 * problems of one column when asked to, joins their texts and throws once.
 */
#include "authoring/rule_checks.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/text.h"

namespace varnex {
namespace {

using platform::Utf16ToUtf8;

// A header name passes when it is non-empty and every code unit is printable ASCII (33 to 126)
// outside the separator set, so "X-Key" passes while "X Key" (space is 32) and "Key:" fail.
bool IsToken(std::u16string_view name) {
  constexpr std::u16string_view kSeparators = u"()<>@,;:\\\"/[]?={} \t";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char16_t c) {
    return c > 32 && c < 127 && kSeparators.find(c) == std::u16string_view::npos;
  });
}

// Whether the end marker occurs inside the start marker: searched from the
// start marker's own position, it is then found there, before the field.
bool EndInsideStart(std::u16string_view start, std::u16string_view end) {
  // An empty string is found in every string, so without the emptiness tests two empty Word
  // markers, which are allowed, would be reported here.
  return !start.empty() && !end.empty() && start.find(end) != std::u16string_view::npos;
}

// Binds a marker pair to its column names for messages and to the EngineRecord members it reads
// through member pointers; end_needed tells a required end marker from a pair that is optional as
// a whole.
struct Pair {
  std::string_view start_name, end_name;
  std::u16string EngineRecord::*start;
  std::u16string EngineRecord::*end;
  bool end_needed;
};

constexpr Pair kPairs[] = {
    {"URLStart", "URLEnd", &EngineRecord::URLStart, &EngineRecord::URLEnd, true},
    {"TitleStart", "TitleEnd", &EngineRecord::TitleStart, &EngineRecord::TitleEnd, true},
    {"ContentStart", "ContentEnd", &EngineRecord::ContentStart, &EngineRecord::ContentEnd, true},
    {"WordStart", "WordEnd", &EngineRecord::WordStart, &EngineRecord::WordEnd, false},
};

}  // namespace

std::vector<RuleProblem> RuleProblems(const EngineRule& rule) {
  const EngineRecord& r = rule.record;
  std::vector<RuleProblem> problems;
  auto add = [&](std::vector<std::string_view> columns, std::string text) {
    problems.push_back({std::move(columns), std::move(text)});
  };
  if (rule.Sort.empty()) add({"Sort"}, "Sort is empty: no search would ask the rule");
  if (r.URL.find(u"[keyword]") == std::u16string::npos) {
    add({"URL"}, "URL holds no [keyword]: every search would ask the engine for the same page");
  }
  // The comparison is exact, so "UTF-8" fails even though it names the same charset as "utf-8".
  if (std::find(std::begin(kRuleCharsets), std::end(kRuleCharsets), r.Charset) ==
      std::end(kRuleCharsets)) {
    add({"Charset"}, "Charset \"" + Utf16ToUtf8(r.Charset) +
                         "\" is not one of utf-8, gb2312, big5, iso-8859-1 (in lower case)");
  }
  // At most one header problem is reported, so a bad name hides a bad value.
  if (r.HeaderName.empty() != r.HeaderValue.empty()) {
    add({"HeaderName", "HeaderValue"},
        "HeaderName and HeaderValue go together: with only one of them no header is sent");
  } else if (!r.HeaderName.empty() && !IsToken(r.HeaderName)) {
    add({"HeaderName"},
        "HeaderName \"" + Utf16ToUtf8(r.HeaderName) + "\" is not an HTTP header name");
  } else if (r.HeaderValue.find_first_of(u"\r\n", 0) != std::u16string::npos ||
             r.HeaderValue.find(u'\0') != std::u16string::npos) {
    // The NUL is looked for by its own find, since a literal given to find_first_of ends at its
    // first NUL.
    add({"HeaderValue"}, "HeaderValue holds a line break or a NUL, which a header cannot carry");
  }
  if (r.ZeroHTML.empty()) {
    add({"ZeroHTML"},
        "ZeroHTML is empty: an empty no-results marker is found on every page, "
        "so the rule would yield nothing");
  }
  if (r.CycBorder.empty()) add({"CycBorder"}, "CycBorder is empty: the rule would yield no items");
  // For each pair, at most one problem is reported. For WordStart and WordEnd, both empty is
  // accepted and yields nothing.
  for (const Pair& pair : kPairs) {
    const std::u16string& start = r.*pair.start;
    const std::u16string& end = r.*pair.end;
    if (pair.end_needed && end.empty()) {
      add({pair.end_name}, std::string(pair.end_name) + " is empty: the field cannot be cut");
    } else if (!pair.end_needed && start.empty() != end.empty()) {
      add({pair.start_name, pair.end_name},
          std::string(pair.start_name) + " and " + std::string(pair.end_name) +
              " go together: with only one of them no keyword is read");
    } else if (EndInsideStart(start, end)) {
      add({pair.start_name, pair.end_name},
          std::string(pair.end_name) + " \"" + Utf16ToUtf8(end) + "\" occurs inside " +
              std::string(pair.start_name) + " \"" + Utf16ToUtf8(start) +
              "\": the end marker is searched from the start marker's own position, so the field "
              "cannot be cut");
    }
  }
  // Example: with CycBorder "<li>" and ContentEnd "<li>", the test holds and the rule is reported.
  if (!r.CycBorder.empty() && r.ContentEnd.starts_with(r.CycBorder)) {
    add({"ContentEnd", "CycBorder"},
        "ContentEnd begins with CycBorder: every block would end on the next border before its "
        "item is taken");
  }
  return problems;
}

// An empty column keeps every problem. Otherwise a problem is kept when any of its columns equals
// `column` ignoring ASCII case, so "headername" keeps both the paired HeaderName/HeaderValue
// problem and the HeaderName one.
void CheckRule(const EngineRule& rule, std::string_view column) {
  std::string text;
  for (const RuleProblem& problem : RuleProblems(rule)) {
    if (!column.empty() &&
        std::none_of(problem.columns.begin(), problem.columns.end(), [&](std::string_view name) {
          return platform::EqualsIgnoreAsciiCase(name, column);
        })) {
      continue;
    }
    text += text.empty() ? "" : "; ";
    text += problem.text;
  }
  // Nothing is thrown when filtering leaves no problem, so problems in other columns do not block
  // a one-column change.
  if (!text.empty()) {
    throw platform::Error(platform::kInvalidArgument, "Engine rule",
                          "rule " + std::to_string(rule.ID) + ": " + text);
  }
}

}  // namespace varnex
