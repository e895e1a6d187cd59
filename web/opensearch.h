// The OpenSearch 1.1 description of the site (/opensearch.xml), which lets
// a browser add it as a search engine: the page, RSS and JSON answers as URL
// templates with {searchTerms}, all under the site's own origin (see
// site_address.h). The templates name the site's default Sort, so that a
// search from the browser's bar stays with it. Pure functions: thread-safe.
#ifndef VARNEX_WEB_OPENSEARCH_H_
#define VARNEX_WEB_OPENSEARCH_H_

#include <string>
#include <string_view>

namespace web {

inline constexpr char kOpenSearchContentType[] = "application/opensearchdescription+xml; charset=utf-8";

// The description document for `origin` ("https://example.com"); with an
// empty `sort`, the templates name none (the server then takes its default).
std::string OpenSearchDescription(std::string_view origin, std::u16string_view sort = {});

// The <link> of a page's head that points browsers at the description.
std::string OpenSearchLink(std::string_view title);

}  // namespace web

#endif  // VARNEX_WEB_OPENSEARCH_H_
