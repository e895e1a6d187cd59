// The rule-tester page for rule authors: a form (rule ID, keyword, admin
// token) and what the tested rule cut out of its engine's page, every text
// escaped as on the search page. The token is never written into the page.
// Pure function: thread-safe.
#ifndef VARNEX_WEB_TEST_PAGE_H_
#define VARNEX_WEB_TEST_PAGE_H_

#include <string>
#include <string_view>

#include "frontends/test_explanation.h"
#include "web/language.h"
#include "web/test_report.h"

namespace web {

inline constexpr std::string_view kTestPagePath = "/admin/test";

struct TestForm {
  std::u16string engine_id;
  std::u16string keyword;
};

// The page with the form, then `explanation` and `report` when there are
// ones, or `message` (plain text) when it is not empty.
std::string RenderTestPage(Language language, const TestForm& form, const TestReport* report,
                           std::string_view message = {},
                           const varnex::TestExplanation* explanation = nullptr);

}  // namespace web

#endif  // VARNEX_WEB_TEST_PAGE_H_
