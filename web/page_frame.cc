/*
 * Builds the HTML shared by pages as strings. PageStart leaves <header> open so a caller can add
 * to it, kHeaderEnd then opens <main>, and PageEnd or kPageEnd closes it; MessagePage follows that
 * order in full.
 */
#include "web/page_frame.h"

#include "web/html_text.h"
#include "web/http_route.h"
#include "web/opensearch.h"
#include "web/site_files.h"
#include "web/stylesheet.h"

namespace web {

std::string PageStart(const PageTexts& texts, std::string_view title) {
  std::string html;
  html.reserve(4096);
  html += "<!doctype html>\n<html lang=\"";
  html += texts.html_lang;
  html += "\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
  // The title is escaped here, so callers pass plain text.
  html += EscapeHtml(title);
  html += "</title>\n<link rel=\"stylesheet\" href=\"";
  html += kStylesheetPath;
  html += "\">\n<link rel=\"icon\" type=\"";
  html += kFaviconContentType;
  html += "\" href=\"";
  html += kFaviconPath;
  html += "\">\n";
  // Every page's head points browsers at the OpenSearch description, titled with the site's name.
  html += OpenSearchLink(texts.site_name);
  html += "</head>\n<body>\n<header>\n<a class=\"site\" href=\"/\">";
  html += EscapeHtml(texts.site_name);
  html += "</a>\n";
  return html;
}

std::string PageEnd(const PageTexts& texts) {
  std::string html = "</main>\n<footer><a href=\"";
  html += kStatsPath;
  html += "\">";
  html += EscapeHtml(texts.stats_link);
  html += "</a></footer>\n</body>\n</html>\n";
  return html;
}

std::string MessagePage(const PageTexts& texts, std::string_view heading,
                        std::string_view message) {
  // The heading serves as both the <title> and the <h1>; the message is escaped like the title.
  std::string html = PageStart(texts, heading);
  html += kHeaderEnd;
  html += "<h1>";
  html += EscapeHtml(heading);
  html += "</h1>\n<p class=\"message error\">";
  html += EscapeHtml(message);
  html += "</p>\n";
  html += PageEnd(texts);
  return html;
}

}  // namespace web
