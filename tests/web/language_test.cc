/*
 * Checks that the page language follows the Accept-Language header, and that every request problem
 * has text in both languages.
 */
#include "web/language.h"

#include <gtest/gtest.h>

namespace web {
namespace {

// The cases show that unknown tags are skipped and a zero or malformed weight rules a tag out.
// English wins a tie, and also wins when no header is given.
TEST(LanguageTest, FollowsAcceptLanguage) {
  struct Case {
    const char* header;
    Language language;
  };
  const Case cases[] = {
      {"", Language::kEnglish},
      {"zh-CN,zh;q=0.9,en;q=0.8", Language::kChinese},
      {"en-US,en;q=0.9,zh-CN;q=0.8", Language::kEnglish},
      {"zh-TW", Language::kChinese},
      {"ZH", Language::kChinese},
      {"fr-FR, zh;q=0.5", Language::kChinese},
      {"fr-FR, de", Language::kEnglish},
      {"en;q=0.4, zh;q=0.6", Language::kChinese},
      {"zh;q=0", Language::kEnglish},       // explicitly not wanted
      {"zh;q=abc", Language::kEnglish},     // malformed weight
      {"zh;q=0.5, en;q=0.5", Language::kEnglish},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseLanguage(c.header), c.language) << c.header;
}

TEST(LanguageTest, EveryProblemHasTextInBothLanguages) {
  for (Language language : {Language::kEnglish, Language::kChinese}) {
    for (RequestProblem problem :
         {RequestProblem::kEmptyQuery, RequestProblem::kQueryTooLong,
          RequestProblem::kQueryHasControlCharacter, RequestProblem::kEmptySort,
          RequestProblem::kSortTooLong, RequestProblem::kSortHasForbiddenText,
          RequestProblem::kUnknownSort}) {
      // Each of the seven problems must have non-empty text in both languages.
      EXPECT_FALSE(ProblemText(language, problem).empty());
    }
  }
  EXPECT_EQ(TextsFor(Language::kChinese).html_lang, "zh-CN");
}

}  // namespace
}  // namespace web
