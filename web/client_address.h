// Which address a request comes from, when reverse proxies stand in front
// of the server. A request whose peer is one of the trusted proxies comes
// from the address its proxies wrote into X-Forwarded-For: the right-most
// one that is not itself a trusted proxy (a client can write anything to the
// left of what its proxy appends, so the left part is never believed). A
// request from any other peer comes from the peer, whatever its headers say.
// An entry that is not an address ends the walk: the request then comes
// from the last proxy read (the peer itself when it is the first entry).
//
// Add raises an Error (kInvalidArgument) for text that is neither an address
// nor a network. Once filled, the object is only read: thread-safe.
#ifndef VARNEX_WEB_CLIENT_ADDRESS_H_
#define VARNEX_WEB_CLIENT_ADDRESS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_message.h"

namespace web {

class TrustedProxies {
 public:
  // Trusts an address ("10.0.0.7", "::1") or a network ("10.0.0.0/8",
  // "fd00::/8").
  void Add(std::string_view text);
  bool empty() const { return networks_.empty(); }

  // Whether `address` is a trusted proxy.
  bool Contains(std::string_view address) const;

  // The client address of `request`, as above; IPv4 addresses written as
  // IPv4-mapped IPv6 ones are given in their IPv4 form.
  std::string ClientAddress(const HttpRequest& request) const;

  // The scheme that the client used: "https" when a trusted peer says so in
  // X-Forwarded-Proto, else "http".
  std::string_view ClientScheme(const HttpRequest& request) const;

 private:
  // IPv6 bytes; an IPv4 address as its IPv4-mapped form.
  using Bytes = std::array<uint8_t, 16>;
  struct Network {
    Bytes bytes;
    int prefix;  // bits
  };
  static std::optional<Bytes> ParseAddress(std::string_view text);
  static std::string Canonical(const Bytes& bytes);
  bool Trusted(const Bytes& bytes) const;

  std::vector<Network> networks_;
};

}  // namespace web

#endif  // VARNEX_WEB_CLIENT_ADDRESS_H_
