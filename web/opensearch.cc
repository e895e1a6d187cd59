/*
 * Writes the OpenSearch description as XML text and the matching <link> tag. Each URL template is
 * the XML-escaped origin followed by a path whose query may carry a sort parameter before
 * q={searchTerms}.
 */
#include "web/opensearch.h"

#include "platform/text.h"
#include "web/html_text.h"
#include "web/http_route.h"
#include "web/xml_text.h"

namespace web {
namespace {

// At most 16 characters, as the format asks.
constexpr char kShortName[] = "Varnex";
constexpr char kDescription[] = "Varnex metasearch: several search engines at once";

// path_and_query is appended raw, so callers pass text that is already valid inside an XML
// attribute.
void AppendUrl(std::string& xml, std::string_view type, std::string_view rel, const std::string& origin_xml,
               std::string_view path_and_query) {
  xml += "  <Url type=\"";
  xml += type;
  xml += "\" rel=\"";
  xml += rel;
  xml += "\" method=\"get\" template=\"";
  xml += origin_xml;
  xml += path_and_query;
  xml += "\"/>\n";
}

}  // namespace

std::string OpenSearchDescription(std::string_view origin, std::u16string_view sort) {
  const std::string origin_xml = EscapeXml(origin);
  // "sort=...&amp;" before the search terms, escaped for the attribute.
  const std::string sort_param =
      sort.empty() ? "" : "sort=" + EscapeXml(PercentEncode(platform::Utf16ToUtf8(sort))) + "&amp;";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">\n"
      "  <ShortName>";
  xml += kShortName;
  xml += "</ShortName>\n  <Description>";
  xml += kDescription;
  xml += "</Description>\n  <InputEncoding>UTF-8</InputEncoding>\n"
         "  <OutputEncoding>UTF-8</OutputEncoding>\n";
  AppendUrl(xml, "text/html", "results", origin_xml, "/search?" + sort_param + "q={searchTerms}");
  // "&amp;" here is the escaped "&" between format=rss and the rest of the query.
  AppendUrl(xml, "application/rss+xml", "results", origin_xml,
            "/api/search?format=rss&amp;" + sort_param + "q={searchTerms}");
  AppendUrl(xml, "application/json", "results", origin_xml, "/api/search?" + sort_param + "q={searchTerms}");
  // The self template is a fixed path with no search terms.
  AppendUrl(xml, "application/opensearchdescription+xml", "self", origin_xml, kOpenSearchPath);
  xml += "</OpenSearchDescription>\n";
  return xml;
}

std::string OpenSearchLink(std::string_view title) {
  // The href is the path alone, so it resolves against the page's own origin; the title is escaped
  // for HTML.
  std::string link = "<link rel=\"search\" type=\"application/opensearchdescription+xml\" title=\"";
  link += EscapeHtml(title);
  link += "\" href=\"";
  link += kOpenSearchPath;
  link += "\">\n";
  return link;
}

}  // namespace web
