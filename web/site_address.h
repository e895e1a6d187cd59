// The site's own address as its clients reach it, for the documents that
// must hold absolute URLs (the OpenSearch description, RSS links): the
// public URL the operator set (--public-url) when there is one, else the
// scheme (see TrustedProxies::ClientScheme) and the request's Host header.
// A Host header is taken only when it is a plain host name, an IPv4
// address or a bracketed IPv6 address, with an optional port: anything else
// (user info, paths, blanks, quotes, angle brackets) could carry markup or
// point elsewhere, and gives no address. Pure functions: thread-safe.
#ifndef VARNEX_WEB_SITE_ADDRESS_H_
#define VARNEX_WEB_SITE_ADDRESS_H_

#include <optional>
#include <string>
#include <string_view>

#include "web/client_address.h"
#include "web/http_message.h"

namespace web {

// Whether `host` is a host name, IPv4 or [IPv6] address with an optional
// ":PORT" (1 to 65535).
bool IsValidHost(std::string_view host);

// The origin of a public URL, "http://HOST[:PORT]" or "https://...", with
// an optional trailing "/"; none for anything else (another scheme, user
// info, a path, a query). The scheme and host are given in lower case.
std::optional<std::string> ParsePublicUrl(std::string_view url);

// `public_origin` when it is not empty, else "http://example.com:8080" from
// the request, without a trailing "/"; none when the request has no valid
// Host header.
std::optional<std::string> SiteOrigin(const HttpRequest& request, const TrustedProxies& proxies,
                                      std::string_view public_origin = {});

}  // namespace web

#endif  // VARNEX_WEB_SITE_ADDRESS_H_
