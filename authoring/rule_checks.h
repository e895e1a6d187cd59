// The checks a rule passes before it goes into the catalogue: what a search
// needs of it to ask its engine and to read the answer. A rule that fails
// one would not raise an error in a search; it would find nothing, or stop
// the reading of its pages with a marker error, which is what the checks
// spare the operator.
//
// Pure functions: thread-safe.
#ifndef VARNEX_AUTHORING_RULE_CHECKS_H_
#define VARNEX_AUTHORING_RULE_CHECKS_H_

#include <string>
#include <string_view>
#include <vector>

#include "authoring/engine_rule.h"

namespace varnex {

// The charsets a rule may name (exactly, in lower case).
inline constexpr std::u16string_view kRuleCharsets[] = {u"utf-8", u"gb2312", u"big5",
                                                        u"iso-8859-1"};

struct RuleProblem {
  std::vector<std::string_view> columns;  // the columns it concerns
  std::string text;                       // one line, naming them
};

// What is wrong with `rule`, in column order; empty when nothing is:
//   Sort empty; URL without "[keyword]"; a Charset not in kRuleCharsets;
//   only one of HeaderName and HeaderValue, or a header that HTTP cannot
//   carry; ZeroHTML, CycBorder, URLEnd, TitleEnd or ContentEnd empty; only
//   one of WordStart and WordEnd; an end marker that occurs inside its start
//   marker; a ContentEnd that begins with CycBorder (every block would end
//   before its item is taken).
std::vector<RuleProblem> RuleProblems(const EngineRule& rule);

// Raises an invalid-argument Error that lists the problems of `rule`; with
// `column`, only those that concern that column. Nothing when there are none.
void CheckRule(const EngineRule& rule, std::string_view column = {});

}  // namespace varnex

#endif  // VARNEX_AUTHORING_RULE_CHECKS_H_
