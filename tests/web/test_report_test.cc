/*
 * Checks ParseTestReport, which reads the rule tester's text of <br>-separated fields into items
 * of title, content and url and a list of keywords, and RenderTestPage, which shows such a report.
 * Text that does not fit this shape is kept whole in raw and marked not well formed, with no items
 * taken. The page must escape every parsed field and the raw text alike, and it carries the admin
 * token only as a form field posted by the visitor.
 */
#include "web/test_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "web/test_page.h"

namespace web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(TestReportTest, ReadsItemsAndKeywords) {
  // Two items, each of title, content and url closed by an empty field, then an empty pair before
  // the keywords. The javascript: url is kept as text, since parsing does not judge urls.
  TestReport report = ParseTestReport(
      u"T1<br>C1<br>a.com<br><br>T2 &lt;x&gt;<br>C2<br>javascript:alert(1)<br><br>"
      u"<br><br>k1<br>k1<br>");
  ASSERT_TRUE(report.well_formed);
  ASSERT_EQ(report.items.size(), 2u);
  EXPECT_EQ(report.items[0].title, u"T1");
  EXPECT_EQ(report.items[0].content, u"C1");
  EXPECT_EQ(report.items[0].url, u"a.com");
  EXPECT_EQ(report.items[1].url, u"javascript:alert(1)");
  EXPECT_THAT(report.keywords, ElementsAre(u"k1", u"k1"));  // the tester lists duplicates
}

TEST(TestReportTest, EmptyAndMalformedReports) {
  // The separator alone is well formed and holds nothing.
  TestReport empty = ParseTestReport(u"<br><br>");
  EXPECT_TRUE(empty.well_formed);
  EXPECT_TRUE(empty.items.empty());
  EXPECT_TRUE(empty.keywords.empty());
  // Empty text, an item cut short, text with no breaks and a last field without its break are all
  // malformed.
  for (std::u16string text : {u"", u"T<br>C<br>", u"<b>no breaks</b>", u"T<br>C<br>u<br>x"}) {
    TestReport report = ParseTestReport(text);
    EXPECT_FALSE(report.well_formed);
    EXPECT_EQ(report.raw, text);
    EXPECT_TRUE(report.items.empty());
  }
}

TEST(TestReportTest, PageEscapesWhatTheRuleCut) {
  // The title, content and url of the one item and the one keyword each carry markup, raw or
  // entity-encoded.
  TestReport report = ParseTestReport(
      u"&lt;script&gt;alert(1)&lt;/script&gt;<br><img src=x onerror=alert(1)//<br>"
      u"javascript:alert(1)<br><br><br><br>\"><svg onload=alert(1)//<br>");
  std::string html = RenderTestPage(Language::kEnglish, {u"7", u"q"}, &report);
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, Not(HasSubstr("<svg")));
  // The javascript: url is never made into an href.
  EXPECT_THAT(html, Not(HasSubstr("href=\"javascript")));
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(html, HasSubstr("&quot;&gt;&lt;svg onload=alert(1)//"));

  // Not well formed, so the page shows raw inside <pre>, escaped.
  TestReport raw = ParseTestReport(u"<script>alert(1)</script>");
  html = RenderTestPage(Language::kEnglish, {u"7", u"q"}, &raw);
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  EXPECT_THAT(html, HasSubstr("<pre>&lt;script&gt;"));
}

// With no report and a message, the page shows the token form: a password field posted by POST, so
// the token goes in the body rather than the address.
TEST(TestReportTest, PageNeverHoldsTheToken) {
  std::string html = RenderTestPage(Language::kEnglish, {u"1", u""}, nullptr, "needs a token");
  EXPECT_THAT(html, HasSubstr("name=\"token\" autocomplete=\"current-password\">"));
  EXPECT_THAT(html, HasSubstr("method=\"post\""));
}

}  // namespace
}  // namespace web
