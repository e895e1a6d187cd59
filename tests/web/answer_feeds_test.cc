// The RSS, CSV and OpenSearch documents, with hostile engine text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/xml_document.h"
#include "web/answer_csv.h"
#include "web/answer_rss.h"
#include "web/opensearch.h"
#include "web/xml_text.h"

namespace web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads RFC 4180 text back: quoted fields with doubled quotes, CR LF rows.
std::vector<std::vector<std::string>> ReadCsv(std::string_view text) {
  // rows starts with one empty row that fields are appended to. A doubled quote inside quotes
  // gives one quote character, and CR LF outside quotes ends the row, while a lone CR or LF stays
  // in the field. For example, a,"b""c" followed by CR LF gives {{"a", "b\"c"}}.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::exchange(field, ""));
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(std::exchange(field, ""));
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  // A final CR LF leaves an empty row with nothing pending, which is dropped, so the row count
  // matches the lines written.
  if (rows.back().empty() && field.empty()) rows.pop_back();
  return rows;
}

// An answer whose texts hold what breaks documents written carelessly.
SearchAnswer HostileAnswer() {
  // The texts hold a leading =, - and @, quotes, commas, a newline, markup, ampersands, the
  // control \x01, an engine name with '<', and a javascript: address on the second item, which has
  // no link.
  SearchAnswer answer;
  answer.sort = u"web";
  answer.query = u"a&b <c>";
  answer.found = true;
  ResultItem first;
  first.title = u"=HYPERLINK(\"http://evil.example/\",\"click\")";
  first.content = u"line one\nline \"two\", <b>bold</b> & more\x01";
  first.url = u"x.example.com/?a=1&b=2";
  first.link = u"http://x.example.com/?a=1&b=2";
  first.engines = {{u"A", 1}, {u"B<", 2}};
  ResultItem second;
  second.title = u"-2+3";
  second.content = u"@SUM(A1)";
  second.url = u"javascript:alert(1)";
  answer.results = {first, second};
  return answer;
}

// The CSV has a header and one row per result. Cells starting with =, - or @ get a leading
// apostrophe, and engines appear as "name position" joined by ", ". The second item has no link
// and no engines, so both cells are empty.
TEST(AnswerCsvTest, QuotesAndDefusesEveryCell) {
  const std::string csv = AnswerToCsv(HostileAnswer());
  EXPECT_THAT(csv, HasSubstr("\r\n"));
  const auto rows = ReadCsv(csv);
  ASSERT_EQ(rows.size(), 3u) << csv;
  EXPECT_THAT(rows[0], ElementsAre("rank", "title", "summary", "url", "link", "engines"));
  EXPECT_THAT(rows[1], ElementsAre("1", "'=HYPERLINK(\"http://evil.example/\",\"click\")",
                                   "line one\nline \"two\", <b>bold</b> & more\x01", "x.example.com/?a=1&b=2",
                                   "http://x.example.com/?a=1&b=2", "A 1, B< 2"));
  EXPECT_THAT(rows[2], ElementsAre("2", "'-2+3", "'@SUM(A1)", "javascript:alert(1)", "", ""));
}

TEST(AnswerCsvTest, FieldsTable) {
  struct Case {
    std::string text;
    std::string field;
  };
  // Quoting applies only with a comma, quote or CR LF, and each quote is doubled. An apostrophe
  // goes before a leading =, +, -, @ or tab and is added before quoting, as "=a,b" shows. "a=b"
  // stays as it is because = is not first.
  const Case cases[] = {
      {"plain", "plain"},   {"", ""},
      {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\r\nb", "\"a\r\nb\""}, {"=1+1", "'=1+1"},
      {"+1", "'+1"},        {"-1", "'-1"},
      {"@x", "'@x"},        {"\tx", "'\tx"},
      {"=a,b", "\"'=a,b\""}, {"a=b", "a=b"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCsvField(out, c.text);
    EXPECT_EQ(out, c.field) << c.text;
  }
}

// After parsing, the channel title holds the query as plain text. The link percent-encodes it (&
// to %26, space to %20, < to %3C, > to %3E), and there is one category per engine, with "B<" read
// back whole.
TEST(AnswerRssTest, IsWellFormedAndKeepsTheTextsWhole) {
  const std::string rss = AnswerToRss(HostileAnswer(), "https://search.example.org");
  const varnex_test::XmlDocument document = varnex_test::ParseXml(rss);
  ASSERT_EQ(document.error, "") << rss;
  ASSERT_EQ(document.root->name, "rss");
  EXPECT_EQ(document.root->attributes.at("version"), "2.0");
  const auto channels = document.root->All("channel");
  ASSERT_EQ(channels.size(), 1u);
  const varnex_test::XmlElement& channel = *channels[0];
  EXPECT_EQ(channel.TextOf("title"), "Varnex: a&b <c>");
  EXPECT_EQ(channel.TextOf("link"), "https://search.example.org/search?sort=web&q=a%26b%20%3Cc%3E");
  EXPECT_EQ(channel.TextOf("opensearch:totalResults"), "2");
  const auto items = channel.All("item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->TextOf("title"), "=HYPERLINK(\"http://evil.example/\",\"click\")");
  // The control character XML cannot hold became U+FFFD.
  EXPECT_EQ(items[0]->TextOf("description"), "line one\nline \"two\", <b>bold</b> & more\xEF\xBF\xBD");
  EXPECT_EQ(items[0]->TextOf("link"), "http://x.example.com/?a=1&b=2");
  EXPECT_EQ(items[0]->All("category").size(), 2u);
  EXPECT_EQ(items[0]->All("category")[1]->text, "B<");
  // No link for an address that is not http(s).
  EXPECT_TRUE(items[1]->All("link").empty());
  EXPECT_EQ(items[1]->TextOf("guid"), "javascript:alert(1)");
}

TEST(AnswerRssTest, NothingFoundIsAnEmptyChannel) {
  SearchAnswer answer;
  answer.sort = u"web";
  answer.query = u"x";
  // With an empty origin the channel link is the bare path, and an answer with no results gives no
  // items.
  const varnex_test::XmlDocument document = varnex_test::ParseXml(AnswerToRss(answer, ""));
  ASSERT_EQ(document.error, "");
  const auto& channel = *document.root->All("channel")[0];
  EXPECT_TRUE(channel.All("item").empty());
  EXPECT_EQ(channel.TextOf("link"), "/search?sort=web&q=x");
  EXPECT_THAT(channel.TextOf("description"), HasSubstr("no result"));
}

TEST(OpenSearchTest, DescriptionIsWellFormedWithTemplatesUnderTheOrigin) {
  // The origin, brackets of the IPv6 address included, is prefixed unchanged to each template; the
  // templates are gathered by their type attribute so their order in the document does not matter.
  const std::string xml = OpenSearchDescription("http://[::1]:8080");
  const varnex_test::XmlDocument document = varnex_test::ParseXml(xml);
  ASSERT_EQ(document.error, "") << xml;
  EXPECT_EQ(document.root->name, "OpenSearchDescription");
  EXPECT_EQ(document.root->attributes.at("xmlns"), "http://a9.com/-/spec/opensearch/1.1/");
  EXPECT_LE(document.root->TextOf("ShortName").size(), 16u);
  std::map<std::string, std::string> templates;
  for (const auto* url : document.root->All("Url")) templates[url->attributes.at("type")] = url->attributes.at("template");
  EXPECT_EQ(templates["text/html"], "http://[::1]:8080/search?q={searchTerms}");
  EXPECT_EQ(templates["application/rss+xml"], "http://[::1]:8080/api/search?format=rss&q={searchTerms}");
  EXPECT_EQ(templates["application/json"], "http://[::1]:8080/api/search?q={searchTerms}");
  // The title attribute of the link escapes its quotes as &quot;.
  EXPECT_THAT(OpenSearchLink("A \"B\""), HasSubstr("title=\"A &quot;B&quot;\" href=\"/opensearch.xml\""));
}

TEST(XmlTextTest, EscapesMarkupAndReplacesWhatXmlCannotHold) {
  // All five markup characters are escaped, the apostrophe as &#39;, and "&amp;" is escaped again
  // rather than kept as a reference.
  EXPECT_EQ(EscapeXml("<a href='x'>&amp;\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;amp;&quot;&lt;/a&gt;");
  std::string controls = "tab\tline\ncr\rbell\x07 nul";
  controls.push_back('\0');
  // Tab, LF and CR stay as they are; BEL and NUL, which XML cannot hold, become U+FFFD (EF BF BD).
  EXPECT_EQ(EscapeXml(controls), "tab\tline\ncr\rbell\xEF\xBF\xBD nul\xEF\xBF\xBD");
  // U+FFFE and U+FFFF also become U+FFFD, and an existing U+FFFD is kept; Chinese text passes
  // without any reference.
  EXPECT_EQ(EscapeXml("\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_THAT(EscapeXml("中文"), Not(HasSubstr("&")));
}

}  // namespace
}  // namespace web
