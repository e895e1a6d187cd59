/*
 * Checks how TrustedProxies picks a request's client address and scheme, and how the Host header
 * and a configured public URL become a site origin. Each case builds a request with From and
 * compares one call's result. Forwarded headers count only when the TCP peer is in the trusted
 * set. Host and URL checks reject anything beyond a bare host, an optional port, and for URLs a
 * scheme.
 */
#include "web/client_address.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "web/site_address.h"

namespace web {
namespace {

// Each forwarded string becomes its own X-Forwarded-For header, kept in the given order. The proto
// header is added only when non-empty, and its lower-case name shows that ClientScheme finds it
// written that way.
HttpRequest From(std::string peer, std::vector<std::string> forwarded = {}, std::string proto = "") {
  HttpRequest request;
  request.remote_addr = std::move(peer);
  for (auto& value : forwarded) request.headers.emplace_back("X-Forwarded-For", std::move(value));
  if (!proto.empty()) request.headers.emplace_back("x-forwarded-proto", std::move(proto));
  return request;
}

TEST(ClientAddressTest, BelievesForwardedForOnlyFromTrustedPeers) {
  TrustedProxies proxies;
  proxies.Add("127.0.0.1");
  proxies.Add("10.0.0.0/8");
  proxies.Add("fd00::/8");
  struct Case {
    const char* name;
    HttpRequest request;
    std::string client;
  };
  const Case cases[] = {
      {"untrusted peer: its header is ignored", From("203.0.113.9", {"198.51.100.1"}), "203.0.113.9"},
      {"no header", From("127.0.0.1"), "127.0.0.1"},
      {"one proxy", From("127.0.0.1", {"198.51.100.1"}), "198.51.100.1"},
      {"the left part is the client's own writing",
       From("127.0.0.1", {"1.2.3.4, 198.51.100.1"}), "198.51.100.1"},
      {"proxies in a chain are skipped", From("10.1.1.1", {"198.51.100.1, 10.2.2.2", "10.3.3.3"}),
       "198.51.100.1"},
      {"every hop trusted: the left-most", From("127.0.0.1", {"10.0.0.5, 10.0.0.6"}), "10.0.0.5"},
      {"garbage stops the walk at the last proxy", From("127.0.0.1", {"198.51.100.1, <script>"}), "127.0.0.1"},
      {"ports and brackets", From("127.0.0.1", {"[2001:db8::1]:443"}), "2001:db8::1"},
      {"IPv4 with a port", From("127.0.0.1", {"198.51.100.1:5000"}), "198.51.100.1"},
      {"IPv4-mapped peer", From("::ffff:127.0.0.1", {"198.51.100.7"}), "198.51.100.7"},
      {"IPv6 proxy network", From("fd12::1", {"2001:db8::5"}), "2001:db8::5"},
      {"mapped peer outside the list", From("::ffff:198.51.100.2", {"1.1.1.1"}), "198.51.100.2"},
  };
  // The case name is printed with a failure, so a broken case can be found by its name.
  for (const Case& c : cases) EXPECT_EQ(proxies.ClientAddress(c.request), c.client) << c.name;

  // The proto header is believed only from a trusted peer. An empty TrustedProxies trusts nobody,
  // so the header is ignored and the peer is the client.
  EXPECT_EQ(proxies.ClientScheme(From("127.0.0.1", {}, "https")), "https");
  EXPECT_EQ(proxies.ClientScheme(From("203.0.113.9", {}, "https")), "http");
  EXPECT_EQ(TrustedProxies().ClientAddress(From("127.0.0.1", {"198.51.100.1"})), "127.0.0.1");
}

// Add throws platform::Error for each of these: empty text, a host name, a prefix longer than 32
// or 128 bits, an empty or non-numeric prefix, a bracketed address and a three-part IPv4 address.
TEST(ClientAddressTest, RefusesWhatIsNeitherAnAddressNorANetwork) {
  for (const char* bad : {"", "proxy.example.com", "10.0.0.0/33", "10.0.0.0/", "fd00::/129", "1.2.3.4/x",
                          "[::1]", "1.2.3"}) {
    TrustedProxies proxies;
    EXPECT_THROW(proxies.Add(bad), platform::Error) << bad;
  }
  TrustedProxies proxies;
  proxies.Add("192.168.0.0/16");
  EXPECT_TRUE(proxies.Contains("192.168.200.1"));
  EXPECT_FALSE(proxies.Contains("192.169.0.1"));
}

// The cases show that a port must be 1 to 65535, that IPv6 needs well-formed brackets, and that
// user info, paths, spaces, a leading hyphen and empty labels are all refused.
TEST(SiteAddressTest, TakesOnlyPlainHostHeaders) {
  struct Case {
    std::string host;
    bool valid;
  };
  const Case cases[] = {
      {"example.com", true},       {"search.example.com:8080", true}, {"127.0.0.1:80", true},
      {"[::1]:8080", true},        {"[2001:db8::1]", true},           {"localhost", true},
      {"", false},                 {"example.com:0", false},          {"example.com:65536", false},
      {"example.com:", false},     {"user@example.com", false},       {"example.com/path", false},
      {"exa mple.com", false},     {"\"><script>", false},            {"-bad.example", false},
      {"a..b", false},             {"[::1", false},                   {"[zz::1]", false},
      {"::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidHost(c.host), c.valid) << c.host;

  HttpRequest request = From("127.0.0.1", {}, "https");
  request.headers.emplace_back("Host", "search.example.com");
  TrustedProxies proxies;
  proxies.Add("127.0.0.1");
  EXPECT_EQ(SiteOrigin(request, proxies), "https://search.example.com");
  // Without a trusted peer the forwarded proto is ignored, so the origin falls back to plain http.
  EXPECT_EQ(SiteOrigin(request, TrustedProxies()), "http://search.example.com");
  request.headers.back().second = "evil.example.com/x";
  // A Host that fails IsValidHost gives no origin at all, rather than some cleaned-up value.
  EXPECT_EQ(SiteOrigin(request, proxies), std::nullopt);
  // A public URL wins over whatever the request says.
  EXPECT_EQ(SiteOrigin(request, proxies, "https://search.example.org"), "https://search.example.org");
}

// The cases show that the scheme and host are lower-cased, a port is kept and a lone trailing
// slash is dropped. A path, user info, a query, any scheme other than http or https, a missing
// scheme or host, and a quote all give nullopt.
TEST(PublicUrlTest, TakesAnOriginOnly) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://search.example.org", "https://search.example.org"},
      {"HTTP://Search.Example.org:8443/", "http://search.example.org:8443"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"https://search.example.org/sub/", std::nullopt},
      {"https://user@search.example.org", std::nullopt},
      {"https://search.example.org?x", std::nullopt},
      {"ftp://search.example.org", std::nullopt},
      {"search.example.org", std::nullopt},
      {"https://", std::nullopt},
      {"https://a\"b.example", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePublicUrl(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace web
