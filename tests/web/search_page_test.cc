/*
 * Checks RenderSearchPage, which turns a SearchAnswer and the form state (the sorts on offer, the
 * chosen sort and the query) into an HTML page. AnswerWith builds a found answer from cached items
 * through ToResultItems. Each test then looks for exact fragments in the page: results with their
 * engines and positions, related-keyword links, the selected sort, and the wording for no result
 * in each language. Engine text, whether entity-encoded or raw markup, and unusual URLs must never
 * become live markup or links.
 */
#include "web/search_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

SearchAnswer AnswerWith(std::vector<CachedItem> items) {
  SearchAnswer answer;
  answer.sort = u"web";
  answer.query = u"中国";
  answer.found = true;
  answer.results = ToResultItems(items);
  return answer;
}

TEST(SearchPageTest, ShowsEachItemWithItsEngines) {
  // The title is already entity-encoded and must appear unchanged, neither decoded to a bare & nor
  // encoded twice, while the numeric reference in the summary must appear as its character.
  SearchAnswer answer = AnswerWith({{u"Title &amp; more", u"Summary &#20013;", u"www.example.com/a",
                                     {{u"A", 2}, {u"B", 1}}}});
  answer.related = {u"中国 人民", u"a&b"};
  answer.index_words = {u"中国"};
  std::string html = RenderSearchPage(Language::kEnglish, {{u"news", u"web"}, u"web", u"中国"}, &answer);
  EXPECT_THAT(html, HasSubstr("<a class=\"title\" href=\"http://www.example.com/a\""));
  EXPECT_THAT(html, HasSubstr(">Title &amp; more</a>"));
  EXPECT_THAT(html, HasSubstr("Summary 中"));
  EXPECT_THAT(html, HasSubstr("<span class=\"url\">www.example.com/a</span>"));
  // Engines are listed in their stored order, each with its position, and a comma ends each
  // engine's span but the last.
  EXPECT_THAT(html, HasSubstr("A <span class=\"position\">2</span>,</span>"
                              "<span class=\"engine\">B <span class=\"position\">1</span>"));
  // Related keywords lead to new searches of the same Sort.
  EXPECT_THAT(html, HasSubstr("href=\"/search?sort=web&amp;q=%E4%B8%AD%E5%9B%BD%20%E4%BA%BA%E6%B0%91\""));
  // An & in a related keyword is percent-encoded in the URL and entity-encoded in the link text,
  // and the & between parameters is written &amp; inside the attribute.
  EXPECT_THAT(html, HasSubstr("href=\"/search?sort=web&amp;q=a%26b\">a&amp;b</a>"));
  EXPECT_THAT(html, HasSubstr("<li>中国</li>"));
  // The chosen sort is the one marked selected among those offered.
  EXPECT_THAT(html, HasSubstr("<option value=\"web\" selected>"));
  EXPECT_THAT(html, HasSubstr("value=\"中国\""));
  EXPECT_THAT(html, Not(HasSubstr("<script")));
}

// Every field an engine supplies carries markup, either raw or entity-encoded; entities must stay
// entities and raw tags must be escaped.
TEST(SearchPageTest, EngineMarkupNeverBecomesMarkup) {
  SearchAnswer answer = AnswerWith({
      {u"&lt;script&gt;alert(1)&lt;/script&gt;", u"<img src=x onerror=alert(1)//",
       u"\"><script>x</script>", {{u"<b>E</b>", 1}}},
      {u"Evil", u"c", u"javascript:alert(1)", {{u"C", 1}}},
  });
  answer.related = {u"\"><script>alert(2)</script>"};
  // The chosen sort itself holds a quote and angle brackets and must be escaped inside the value
  // attribute.
  std::string html = RenderSearchPage(Language::kEnglish, {{u"web"}, u"web\"><x", u"q"}, &answer);
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, Not(HasSubstr("<b>E")));
  // A javascript: URL gets no link at all; its title is rendered as a plain span, as the check on
  // Evil below shows.
  EXPECT_THAT(html, Not(HasSubstr("javascript:alert(1)\"")));  // never an href
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(html, HasSubstr("&lt;img src=x onerror=alert(1)//"));
  EXPECT_THAT(html, HasSubstr("<span class=\"title\">Evil</span>"));
  EXPECT_THAT(html, HasSubstr("value=\"web&quot;&gt;&lt;x\""));
}

// An answer with found left false and no results gives the no-result block and no results list, in
// the language asked for.
TEST(SearchPageTest, SaysPlainlyWhenNothingWasFound) {
  SearchAnswer answer;
  answer.sort = u"web";
  answer.query = u"x";
  // kChinese sets the page language to zh-CN.
  std::string zh = RenderSearchPage(Language::kChinese, {{u"web"}, u"web", u"x"}, &answer);
  EXPECT_THAT(zh, HasSubstr("lang=\"zh-CN\""));
  EXPECT_THAT(zh, HasSubstr("id=\"no-result\""));
  EXPECT_THAT(zh, HasSubstr("没有找到结果"));
  EXPECT_THAT(zh, Not(HasSubstr("class=\"results\"")));
  std::string en = RenderSearchPage(Language::kEnglish, {{u"web"}, u"web", u"x"}, &answer);
  // The English page explains the same empty answer as no engine answering in time.
  EXPECT_THAT(en, HasSubstr("No engine answered in time"));
}

// With no sorts and no answer, the page shows only the form, a note that no category has an
// enabled rule, and the given message with its angle brackets escaped.
TEST(SearchPageTest, FormAloneAndMessages) {
  std::string html = RenderSearchPage(Language::kEnglish, {{}, u"", u""}, nullptr,
                                      "Please type <what> to search for.");
  EXPECT_THAT(html, HasSubstr("No category has an enabled search rule."));
  EXPECT_THAT(html, HasSubstr("Please type &lt;what&gt; to search for."));
  // The stylesheet is linked from /static/, and the page declares a viewport.
  EXPECT_THAT(html, HasSubstr("<link rel=\"stylesheet\" href=\"/static/style.css\">"));
  EXPECT_THAT(html, HasSubstr("name=\"viewport\""));
}

}  // namespace
}  // namespace web
