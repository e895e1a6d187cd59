// The link target of a cached result URL. The cache holds URLs lower-cased
// and without their "http://" (the search removed it), so a URL without a
// scheme gets "http://" back. Only http and https become links: a URL with
// any other scheme (javascript:, data:, ftp:, ...) gets none, so that a link
// from an engine page can never run script. Pure function: thread-safe.
#ifndef VARNEX_WEB_RESULT_LINK_H_
#define VARNEX_WEB_RESULT_LINK_H_

#include <optional>
#include <string>
#include <string_view>

namespace web {

// The href for `url` (character references already decoded), which then
// always begins with "http://" or "https://"; nullopt when there is none.
// "host:8080/path" counts as a host and port, not as a scheme.
std::optional<std::u16string> LinkForCachedUrl(std::u16string_view url);

}  // namespace web

#endif  // VARNEX_WEB_RESULT_LINK_H_
