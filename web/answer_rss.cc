/*
 * Writes a search answer as RSS 2.0 text by appending to one string. First come the channel's
 * title, a link back to the search page, a description and the OpenSearch elements, then one item
 * per result. Engine text passes through Xml, which converts UTF-16 to UTF-8 before escaping.
 */
#include "web/answer_rss.h"

#include "platform/text.h"
#include "web/answer_json.h"
#include "web/html_text.h"
#include "web/xml_text.h"

namespace web {
namespace {

std::string Xml(std::u16string_view text) { return EscapeXml(platform::Utf16ToUtf8(text)); }

// escaped must already be escaped by the caller; indent and name are inserted as they stand.
void AppendElement(std::string& xml, std::string_view indent, std::string_view name, const std::string& escaped) {
  xml += indent;
  xml += '<';
  xml += name;
  xml += '>';
  xml += escaped;
  xml += "</";
  xml += name;
  xml += ">\n";
}

}  // namespace

std::string AnswerToRss(const SearchAnswer& answer, std::string_view origin) {
  const std::string query = platform::Utf16ToUtf8(answer.query);
  // The parameters are percent-encoded first and the whole address is XML-escaped afterwards, so
  // the & between sort and q appears as &amp; inside the link element.
  const std::string page = std::string(origin) + "/search?sort=" +
                           PercentEncode(platform::Utf16ToUtf8(answer.sort)) + "&q=" + PercentEncode(query);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:opensearch=\"http://a9.com/-/spec/opensearch/1.1/\">\n"
      "<channel>\n";
  AppendElement(xml, "", "title", "Varnex: " + EscapeXml(query));
  AppendElement(xml, "", "link", EscapeXml(page));
  AppendElement(xml, "", "description",
                answer.found ? "Search results for " + EscapeXml(query)
                             : EscapeXml(kNothingFoundMessage));
  // totalResults is the number of items in this answer. When found is false, the description above
  // falls back to the nothing-found message.
  AppendElement(xml, "", "opensearch:totalResults", std::to_string(answer.results.size()));
  xml += "<opensearch:Query role=\"request\" searchTerms=\"" + EscapeXml(query) + "\"/>\n";
  for (const ResultItem& item : answer.results) {
    xml += "<item>\n";
    AppendElement(xml, "  ", "title", Xml(item.title));
    // An item without a link gets no link element. The guid always holds the stored address and is
    // marked as not a permalink.
    if (item.link) AppendElement(xml, "  ", "link", Xml(*item.link));
    AppendElement(xml, "  ", "description", Xml(item.content));
    xml += "  <guid isPermaLink=\"false\">" + Xml(item.url) + "</guid>\n";
    for (const EngineHit& hit : item.engines) AppendElement(xml, "  ", "category", Xml(hit.name));
    xml += "</item>\n";
  }
  xml += "</channel>\n</rss>\n";
  return xml;
}

}  // namespace web
