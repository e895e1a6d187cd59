/*
 * Builds the rule-tester page as one HTML string. RenderTestPage opens the shared page frame and
 * appends the form, then an error message, the explanation and the report, each only when it is
 * given, and then closes the frame. The helpers all append to the same string in that fixed order.
 * Request and engine text is escaped on the way in, through Html, EscapeHtml or EngineTextToHtml.
 */
#include "web/test_page.h"

#include "platform/text.h"
#include "web/html_text.h"
#include "web/page_frame.h"
#include "web/result_link.h"

namespace web {
namespace {

// Converts UTF-16 input to UTF-8 before escaping, so that form values and the raw report fit into
// the UTF-8 page.
std::string Html(std::u16string_view text) { return EscapeHtml(platform::Utf16ToUtf8(text)); }

void AppendForm(std::string& html, const PageTexts& texts, const TestForm& form) {
  // POST, so that a token typed into the form stays out of addresses and logs.
  html += "<form class=\"tester\" action=\"";
  html += kTestPagePath;
  html += "\" method=\"post\">\n<label for=\"id\">";
  html += EscapeHtml(texts.engine_id_label);
  html += "</label><input id=\"id\" type=\"text\" name=\"id\" inputmode=\"numeric\" required "
          "value=\"" + Html(form.engine_id) + "\">\n<label for=\"q\">";
  html += EscapeHtml(texts.keyword_label);
  html += "</label><input id=\"q\" type=\"text\" name=\"q\" value=\"" + Html(form.keyword) +
          "\">\n<label for=\"token\">";
  html += EscapeHtml(texts.token_label);
  // The password input carries no value attribute, so a token that was submitted is never written
  // back into the page.
  html += "</label><input id=\"token\" type=\"password\" name=\"token\" "
          "autocomplete=\"current-password\">\n<button type=\"submit\">";
  html += EscapeHtml(texts.run_test_button);
  html += "</button>\n</form>\n";
}

void AppendDefinition(std::string& html, std::string_view term, const std::string& value_html) {
  html += "<dt>";
  html += EscapeHtml(term);
  html += "</dt><dd>" + value_html + "</dd>";
}

void AppendReport(std::string& html, const PageTexts& texts, const TestReport& report) {
  // A report that failed to parse is shown whole, escaped inside pre, and none of its items or
  // keywords are used.
  if (!report.well_formed) {
    html += "<h2>";
    html += EscapeHtml(texts.raw_report_heading);
    html += "</h2>\n<pre>" + Html(report.raw) + "</pre>\n";
    return;
  }
  html += "<h2>";
  html += EscapeHtml(texts.items_heading);
  html += " (" + std::to_string(report.items.size()) + ")</h2>\n";
  // The note appears only when both lists are empty; with keywords but no items, the heading still
  // reads "(0)" and no note is shown.
  if (report.items.empty() && report.keywords.empty()) {
    html += "<p class=\"message\">";
    html += EscapeHtml(texts.nothing_cut);
    html += "</p>\n";
  }
  for (const TestedItem& item : report.items) {
    // References are decoded once here, and the decoded URL is escaped for both the text and the
    // href.
    std::u16string url = DecodeCharacterReferences(item.url);
    std::string url_html = Html(url);
    // When LinkForCachedUrl gives no link, the URL stays plain escaped text.
    if (auto link = LinkForCachedUrl(url)) {
      url_html = "<a href=\"" + Html(*link) + "\" rel=\"noopener noreferrer nofollow\">" +
                 url_html + "</a>";
    }
    html += "<dl class=\"item\">";
    AppendDefinition(html, texts.title_label, EngineTextToHtml(item.title));
    AppendDefinition(html, texts.content_label, EngineTextToHtml(item.content));
    AppendDefinition(html, texts.url_label, url_html);
    html += "</dl>\n";
  }
  html += "<h2>";
  html += EscapeHtml(texts.keywords_heading);
  html += " (" + std::to_string(report.keywords.size()) + ")</h2>\n";
  if (!report.keywords.empty()) {
    html += "<ul class=\"chips\">";
    for (const auto& keyword : report.keywords) html += "<li>" + EngineTextToHtml(keyword) + "</li>";
    html += "</ul>\n";
  }
}

// The explanation's lines, as `varnex test` prints them; the verdict first.
void AppendExplanation(std::string& html, const PageTexts& texts, const varnex::TestExplanation& explanation) {
  html += "<h2>";
  html += EscapeHtml(texts.explanation_heading);
  html += "</h2>\n<p class=\"message";
  // Any verdict other than kItemsFound gets the error styling on its message.
  if (explanation.verdict != varnex::TestVerdict::kItemsFound) html += " error";
  html += "\">" + EscapeHtml(varnex::VerdictText(explanation)) + "</p>\n<pre class=\"explanation\">" +
          EscapeHtml(varnex::ExplanationText(explanation)) + "</pre>\n";
}

}  // namespace

std::string RenderTestPage(Language language, const TestForm& form, const TestReport* report,
                           std::string_view message, const varnex::TestExplanation* explanation) {
  const PageTexts& texts = TextsFor(language);
  std::string html = PageStart(texts, texts.tester_title);
  html += kHeaderEnd;
  html += "<h1>";
  html += EscapeHtml(texts.tester_title);
  html += "</h1>\n";
  AppendForm(html, texts, form);
  // The message is plain text and escaped; an empty view means there is nothing to report.
  if (!message.empty()) {
    html += "<p class=\"message error\" role=\"alert\">" + EscapeHtml(message) + "</p>\n";
  }
  if (explanation) AppendExplanation(html, texts, *explanation);
  if (report) AppendReport(html, texts, *report);
  html += kPageEnd;
  return html;
}

}  // namespace web
