// The RSS 2.0 form of a search answer, for /api/search?format=rss: one
// <item> per result (title, link when the address is http or https,
// summary as description, the address as guid, the engines as categories),
// with the OpenSearch response elements (totalResults, the Query). Every
// text is escaped and cleared of what XML cannot hold (xml_text.h): engine
// text is untrusted. UTF-8 output. Pure function: thread-safe.
#ifndef VARNEX_WEB_ANSWER_RSS_H_
#define VARNEX_WEB_ANSWER_RSS_H_

#include <string>
#include <string_view>

#include "web/search_answer.h"

namespace web {

inline constexpr char kRssContentType[] = "application/rss+xml; charset=utf-8";

// `origin` ("https://example.com") makes the channel's link absolute; when
// empty, the link is the path alone.
std::string AnswerToRss(const SearchAnswer& answer, std::string_view origin);

}  // namespace web

#endif  // VARNEX_WEB_ANSWER_RSS_H_
