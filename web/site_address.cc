/*
 * Checks a Host header or a configured public URL against a narrow grammar, and builds the site's
 * origin from it. IsValidHost splits off a bracketed IPv6 address or a port, then checks what is
 * left as dotted labels. ParsePublicUrl lower-cases the URL, removes the scheme and one trailing
 * slash, and checks the rest with IsValidHost. SiteOrigin prefers the configured origin; otherwise
 * it joins the proxy-aware scheme to a Host that passed the check.
 */
#include "web/site_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace web {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Labels of letters, digits and inner "-", joined by ".".
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  // Looping while `start` is at most the size makes a trailing dot yield an empty last label,
  // which is rejected. For example, "a.b." fails. IPv4 addresses pass because they are labels of
  // digits.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!IsAlnum(c) && c != '-') return false;
    }
    start = dot + 1;
  }
  return true;
}

bool IsPort(std::string_view port) {
  int value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars fails on an empty string or a leading "+", and the length check bounds the digits,
  // so "08080" passes as 8080 while "65536" fails.
  return !port.empty() && port.size() <= 5 && error == std::errc() && end == port.data() + port.size() &&
         value >= 1 && value <= 65535;
}

}  // namespace

bool IsValidHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string address(host.substr(1, close - 1));
    unsigned char bytes[16];
    // inet_pton needs a NUL-terminated string, hence the copy.
    if (address.size() > 45 || ::inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
    const std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return true;
    // Only ":PORT" may follow the bracket, as in "[::1]:8080".
    return rest.front() == ':' && IsPort(rest.substr(1));
  }
  // Everything after the first colon is taken as the port, so "a:1:2" fails because "1:2" is not a
  // port.
  if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (!IsPort(port)) return false;
  }
  return IsHostName(name);
}

std::optional<std::string> ParsePublicUrl(std::string_view url) {
  std::string lower(url);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest = lower;
  std::string_view scheme;
  for (std::string_view candidate : {"http://", "https://"}) {
    if (rest.starts_with(candidate)) scheme = candidate;
  }
  if (scheme.empty()) return std::nullopt;
  rest.remove_prefix(scheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (!IsValidHost(rest)) return std::nullopt;
  return std::string(scheme) + std::string(rest);
}

std::optional<std::string> SiteOrigin(const HttpRequest& request, const TrustedProxies& proxies,
                                      std::string_view public_origin) {
  // A non-empty `public_origin` is returned as given and is not checked here.
  if (!public_origin.empty()) return std::string(public_origin);
  const std::string host = request.Header("Host");
  if (!IsValidHost(host)) return std::nullopt;
  return std::string(proxies.ClientScheme(request)) + "://" + host;
}

}  // namespace web
