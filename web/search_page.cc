/*
 * Builds the search page's HTML as a single string. RenderSearchPage adds, in order, the page
 * start, the form, the header end, notices, any message, and then the answer: results or a
 * nothing-found notice, the failed-engines line, and related and index words. It closes with the
 * page end. The helpers each append to that one string, so the order of calls is the order of the
 * page. Html converts UTF-16 text to UTF-8 and then escapes it.
 */
#include "web/search_page.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "web/engine_notes.h"
#include "web/html_text.h"
#include "web/page_frame.h"
#include "web/request_checks.h"

namespace web {
namespace {

std::string Html(std::u16string_view text) { return EscapeHtml(platform::Utf16ToUtf8(text)); }

void AppendForm(std::string& html, const PageTexts& texts, const SearchForm& form) {
  std::vector<std::u16string> sorts = form.sorts;
  // If the chosen Sort is not among the choices, it is put first, so the select can still show it
  // as selected. An empty Sort is never added.
  if (!form.sort.empty() && std::find(sorts.begin(), sorts.end(), form.sort) == sorts.end()) {
    sorts.insert(sorts.begin(), form.sort);
  }
  html += "<form class=\"search\" action=\"/search\" method=\"get\" role=\"search\">\n";
  html += "<label for=\"sort\">";
  html += EscapeHtml(texts.sort_label);
  html += "</label><select id=\"sort\" name=\"sort\">";
  for (const auto& sort : sorts) {
    html += "<option value=\"" + Html(sort) + "\"";
    if (sort == form.sort) html += " selected";
    html += ">" + Html(sort) + "</option>";
  }
  html += "</select>\n<label for=\"q\">";
  html += EscapeHtml(texts.query_label);
  html += "</label><input id=\"q\" type=\"search\" name=\"q\" maxlength=\"";
  // The browser limits the query to the same kMaxQueryLength used here, so a typed query cannot
  // grow longer.
  html += std::to_string(kMaxQueryLength);
  html += "\" required value=\"" + Html(form.query) + "\">\n<button type=\"submit\">";
  html += EscapeHtml(texts.search_button);
  html += "</button>\n</form>\n";
}

void AppendEngines(std::string& html, const PageTexts& texts, const std::vector<EngineHit>& hits) {
  html += "<span class=\"engines\" title=\"";
  html += EscapeHtml(texts.engines_label);
  html += "\">";
  for (size_t i = 0; i < hits.size(); ++i) {
    html += "<span class=\"engine\">" + Html(hits[i].name);
    // A position is shown only when it is positive; zero or less leaves just the engine's name.
    if (hits[i].position > 0) {
      html += " <span class=\"position\">" + std::to_string(hits[i].position) + "</span>";
    }
    // The comma goes inside the span after every engine but the last, so "a, b" reads correctly
    // with no trailing comma.
    html += i + 1 < hits.size() ? ",</span>" : "</span>";
  }
  html += "</span>";
}

// "{count} results in {seconds} s", with two decimals of seconds.
std::string SearchStats(const PageTexts& texts, size_t count, std::chrono::milliseconds took) {
  // Rounds milliseconds to hundredths of a second. For 1234 ms: (1234+5)/10 = 123, giving "1.23".
  // For 1235 ms: 124, giving "1.24".
  const long long hundredths = (took.count() + 5) / 10;
  std::string seconds = std::to_string(hundredths / 100) + ".";
  seconds += static_cast<char>('0' + hundredths % 100 / 10);
  seconds += static_cast<char>('0' + hundredths % 10);
  std::string line(texts.search_stats);
  // Only the first occurrence of each placeholder is replaced. A template that lacks one simply
  // leaves that figure out.
  for (auto [field, value] : {std::pair<std::string_view, std::string>{"{count}", std::to_string(count)},
                              {"{seconds}", seconds}}) {
    if (size_t at = line.find(field); at != std::string::npos) line.replace(at, field.size(), value);
  }
  return line;
}

void AppendResults(std::string& html, const PageTexts& texts, const SearchAnswer& answer,
                   std::optional<std::chrono::milliseconds> took) {
  // When the answer came from an earlier cache file, a note appears above the heading.
  if (answer.from_earlier_cache) {
    html += "<p class=\"note\">";
    html += EscapeHtml(texts.earlier_cache_note);
    html += "</p>\n";
  }
  html += "<h1>";
  html += EscapeHtml(texts.results_heading);
  html += " (" + std::to_string(answer.results.size()) + ")</h1>\n";
  if (took) {
    // The stats line is escaped as a whole, because its template comes from the page texts.
    html += "<p class=\"note\" id=\"search-stats\">" +
            EscapeHtml(SearchStats(texts, answer.results.size(), *took)) + "</p>\n";
  }
  html += "<ol class=\"results\">\n";
  for (const ResultItem& item : answer.results) {
    html += "<li>";
    // Only items with a link get an anchor, and it carries noopener, noreferrer and nofollow.
    // Items without one get a plain title, and the no-link note follows their URL.
    if (item.link) {
      html += "<a class=\"title\" href=\"" + Html(*item.link) +
              "\" rel=\"noopener noreferrer nofollow\">" + Html(item.title) + "</a>";
    } else {
      html += "<span class=\"title\">" + Html(item.title) + "</span>";
    }
    html += "\n<p class=\"summary\">" + Html(item.content) + "</p>\n<p class=\"meta\">";
    html += "<span class=\"url\">" + Html(item.url);
    if (!item.link) {
      html += " ";
      html += EscapeHtml(texts.no_link_note);
    }
    html += "</span>";
    AppendEngines(html, texts, item.engines);
    html += "</p></li>\n";
  }
  html += "</ol>\n";
}

void AppendNothingFound(std::string& html, const PageTexts& texts) {
  html += "<h1>";
  html += EscapeHtml(texts.no_result);
  html += "</h1>\n<p class=\"message\" id=\"no-result\">";
  html += EscapeHtml(texts.no_result_detail);
  html += "</p>\n";
}

void AppendWords(std::string& html, const PageTexts& texts, const SearchAnswer& answer) {
  if (!answer.related.empty()) {
    html += "<section class=\"related\">\n<h2>";
    html += EscapeHtml(texts.related_heading);
    html += "</h2>\n<ul class=\"chips\">";
    for (const auto& keyword : answer.related) {
      // Each related keyword links to a new search in the answer's own Sort. The address is
      // percent-encoded and then HTML-escaped, so its "&" is safe inside the attribute.
      html += "<li><a href=\"" + EscapeHtml(SearchAddress(answer.sort, keyword)) + "\">" +
              Html(keyword) + "</a></li>";
    }
    html += "</ul>\n</section>\n";
  }
  if (!answer.index_words.empty()) {
    html += "<section class=\"index-words\">\n<h2>";
    html += EscapeHtml(texts.index_words_heading);
    html += "</h2>\n<ul class=\"chips\">";
    for (const auto& word : answer.index_words) html += "<li>" + Html(word) + "</li>";
    html += "</ul>\n</section>\n";
  }
}

}  // namespace

// Both parts are converted to UTF-8 before percent-encoding, so the query string carries UTF-8
// bytes.
std::string SearchAddress(std::u16string_view sort, std::u16string_view query) {
  return "/search?sort=" + PercentEncode(platform::Utf16ToUtf8(sort)) +
         "&q=" + PercentEncode(platform::Utf16ToUtf8(query));
}

std::string RenderSearchPage(Language language, const SearchForm& form, const SearchAnswer* answer,
                             std::string_view message, std::optional<std::chrono::milliseconds> took) {
  const PageTexts& texts = TextsFor(language);
  std::string title(texts.site_name);
  // A non-empty query is put in front of the site name in the title, as in "query - site".
  if (!form.query.empty()) title = platform::Utf16ToUtf8(form.query) + " - " + title;
  std::string html = PageStart(texts, title);
  AppendForm(html, texts, form);
  html += kHeaderEnd;
  // With no enabled Sorts, a note is shown, but the form is still drawn.
  if (form.sorts.empty()) {
    html += "<p class=\"note\">";
    html += EscapeHtml(texts.no_sorts);
    html += "</p>\n";
  }
  if (!message.empty()) {
    html += "<p class=\"message error\" role=\"alert\">" + EscapeHtml(message) + "</p>\n";
  }
  // With no answer, the page holds only the form and any notes. An answer that found nothing still
  // shows engine failures and the related and index words.
  if (answer) {
    if (answer->found) {
      AppendResults(html, texts, *answer, took);
    } else {
      AppendNothingFound(html, texts);
    }
    if (answer->engines) {
      // The failures line appears only when the engines are known and at least one failed, that
      // is, when the line is not empty.
      const std::string failures = EngineFailuresLine(texts, *answer->engines);
      if (!failures.empty()) html += "<p class=\"note engines-failed\">" + EscapeHtml(failures) + "</p>\n";
    }
    AppendWords(html, texts, *answer);
  }
  html += PageEnd(texts);
  return html;
}

}  // namespace web
