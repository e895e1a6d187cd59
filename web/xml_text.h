// Text for XML documents (the OpenSearch description, RSS): escaped so that
// nothing of it can become markup, and cleared of the characters that XML
// 1.0 does not allow at all (control characters other than tab, line feed
// and carriage return, U+FFFE and U+FFFF), which become U+FFFD. Engine text
// is untrusted and goes through here. Pure function: thread-safe.
#ifndef VARNEX_WEB_XML_TEXT_H_
#define VARNEX_WEB_XML_TEXT_H_

#include <string>
#include <string_view>

namespace web {

// UTF-8 text made safe for an XML text node or a quoted attribute value.
std::string EscapeXml(std::string_view utf8);

}  // namespace web

#endif  // VARNEX_WEB_XML_TEXT_H_
