/*
 * Checks the validation of a search request's sort and query: CheckSearchRequest returns the first
 * problem it finds, and lengths are counted in characters, not UTF-16 code units. TrimQuery strips
 * every kind of white space at both ends, and DescribeProblem gives the text shown to users.
 */
#include "web/request_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace web {
namespace {

TEST(RequestChecksTest, FindsTheFirstProblem) {
  struct Case {
    std::u16string sort;
    std::u16string query;
    RequestProblem problem;
  };
  // kMaxQueryLength copies of one BMP character sit exactly at the limit, so this passes while one
  // more character fails.
  const std::u16string longest(kMaxQueryLength, u'中');
  // A tab is allowed in the query but CR, LF and NUL are not. In the sort, {k}, slash, backslash,
  // CR and LF are refused, while spaces and non-ASCII letters are allowed.
  const Case cases[] = {
      {u"news", u"中国", RequestProblem::kNone},
      {u"news", longest, RequestProblem::kNone},
      {u"news", longest + u"x", RequestProblem::kQueryTooLong},
      {u"news", u"", RequestProblem::kEmptyQuery},
      {u"news", u"a\r\nb", RequestProblem::kQueryHasControlCharacter},
      {u"news", std::u16string(u"a\0b", 3), RequestProblem::kQueryHasControlCharacter},
      {u"news", u"tab\tis fine", RequestProblem::kNone},
      {u"news", u"a{k}b", RequestProblem::kNone},  // the queue line splits at its first "{k}"
      {u"", u"x", RequestProblem::kEmptySort},
      {std::u16string(kMaxSortLength + 1, u's'), u"x", RequestProblem::kSortTooLong},
      {u"a{k}b", u"x", RequestProblem::kSortHasForbiddenText},
      {u"a/b", u"x", RequestProblem::kSortHasForbiddenText},
      {u"a\\b", u"x", RequestProblem::kSortHasForbiddenText},
      {u"a\rb", u"x", RequestProblem::kSortHasForbiddenText},
      {u"a\nb", u"x", RequestProblem::kSortHasForbiddenText},
      {u"新闻 web", u"x", RequestProblem::kNone},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The case index is streamed so that a failing row can be found in the table.
    EXPECT_EQ(CheckSearchRequest(cases[i].sort, cases[i].query), cases[i].problem) << i;
  }
}

TEST(RequestChecksTest, CountsCharactersNotCodeUnits) {
  std::u16string emoji;
  // Each emoji is a surrogate pair of two UTF-16 code units, so the string is 2 × kMaxQueryLength
  // units long yet must count as kMaxQueryLength characters.
  for (size_t i = 0; i < kMaxQueryLength; ++i) emoji += u"\U0001F600";
  EXPECT_EQ(CharacterCount(emoji), kMaxQueryLength);
  EXPECT_EQ(CheckSearchRequest(u"news", emoji), RequestProblem::kNone);
  EXPECT_EQ(CheckSearchRequest(u"news", emoji + u"x"), RequestProblem::kQueryTooLong);
}

TEST(RequestChecksTest, TrimsWhiteSpaceOfEveryKind) {
  // Tab, U+3000, U+00A0, CR and LF are trimmed from the ends, and the inner ASCII space stays.
  EXPECT_EQ(TrimQuery(u" \t\u3000中国 人\u00A0\r\n"), u"中国 人");
  EXPECT_EQ(TrimQuery(u"   "), u"");
}

TEST(RequestChecksTest, DescribesProblemsWithTheirLimits) {
  EXPECT_EQ(DescribeProblem(RequestProblem::kQueryTooLong),
            "the query is longer than 100 characters");
  // kNone maps to an empty description.
  EXPECT_EQ(DescribeProblem(RequestProblem::kNone), "");
}

}  // namespace
}  // namespace web
