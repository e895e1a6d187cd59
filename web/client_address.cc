/*
 * Keeps a list of trusted proxy networks and uses it to find a request's client address and
 * scheme. IPv4 and IPv6 addresses are both parsed into 16 bytes, with IPv4 stored in the last four
 * behind kMappedPrefix, so one prefix comparison serves both. ClientAddress starts from the
 * connection's peer. Only when that peer is trusted does it walk the X-Forwarded-For entries from
 * right to left, stopping at the first untrusted or unparsable hop. Networks are added with Add;
 * the lookups only read networks_.
 */
#include "web/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "platform/error.h"

namespace web {
namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Case is folded by setting bit 0x20 on both sides, which turns the ASCII letters of
           // the fixed header names and values compared here into lower case.
           return (x | 0x20) == (y | 0x20);
         });
}

// The entries of every X-Forwarded-For header, in order.
std::vector<std::string_view> ForwardedFor(const HttpRequest& request) {
  std::vector<std::string_view> entries;
  for (const auto& [name, value] : request.headers) {
    if (!SameName(name, "X-Forwarded-For")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      // Each comma-separated piece is trimmed and kept even when empty, so "a,,b" gives three
      // entries. Several headers are concatenated in the order of request.headers.
      entries.push_back(Trim(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return entries;
}

}  // namespace

std::optional<TrustedProxies::Bytes> TrustedProxies::ParseAddress(std::string_view text) {
  // "[2001:db8::1]:443" and "192.0.2.1:443" as proxies sometimes write them.
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    text = text.substr(1, close - 1);
  } else if (const size_t colon = text.find(':');
             colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    // A single colon means host:port and the port is dropped; text with two or more colons is left
    // whole as an IPv6 address.
    text = text.substr(0, colon);
  }
  // Text over 45 characters is refused before it is copied for inet_pton.
  if (text.empty() || text.size() > 45) return std::nullopt;
  const std::string copy(text);
  Bytes bytes{};
  // IPv6 is tried first; IPv4 text fails that parse and is then written into bytes 12 to 15.
  if (::inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1) return bytes;
  if (::inet_pton(AF_INET, copy.c_str(), bytes.data() + 12) == 1) {
    std::copy(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes.begin());
    return bytes;
  }
  return std::nullopt;
}

std::string TrustedProxies::Canonical(const Bytes& bytes) {
  char text[INET6_ADDRSTRLEN];
  // Bytes that begin with kMappedPrefix print in dotted IPv4 form, so an IPv4 client comes out the
  // same whether it was written as IPv4 or as IPv6 with that prefix.
  if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes.begin())) {
    ::inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  }
  return text;
}

void TrustedProxies::Add(std::string_view text) {
  const size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  std::optional<Bytes> bytes =
      address.find_first_of("[]") == std::string_view::npos ? ParseAddress(address) : std::nullopt;
  // Whether the prefix is measured on the 32-bit scale is decided from the text alone: no colon
  // means IPv4.
  const bool v4 = bytes && address.find(':') == std::string_view::npos;
  int prefix = 128;
  if (bytes && slash != std::string_view::npos) {
    const std::string_view bits = text.substr(slash + 1);
    int value = -1;
    auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), value);
    const int most = v4 ? 32 : 128;
    if (bits.empty() || error != std::errc() || end != bits.data() + bits.size() || value < 0 ||
        value > most) {
      bytes.reset();
    } else {
      prefix = v4 ? 96 + value : value;
    }
  }
  if (!bytes) {
    throw platform::Error(platform::kInvalidArgument, "TrustedProxies",
                          "\"" + std::string(text) +
                              "\" is neither an address nor a network such as 10.0.0.0/8 or fd00::/8");
  }
  networks_.push_back(Network{*bytes, prefix});
}

bool TrustedProxies::Trusted(const Bytes& bytes) const {
  for (const Network& network : networks_) {
    // The prefix splits into whole bytes and leftover bits. Prefix 104 compares 13 whole bytes;
    // prefix 12 compares 1 whole byte, then byte 1 under mask 0xf0.
    const int whole = network.prefix / 8;
    const int rest = network.prefix % 8;
    if (!std::equal(bytes.begin(), bytes.begin() + whole, network.bytes.begin())) continue;
    if (rest != 0) {
      const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
      if ((bytes[static_cast<size_t>(whole)] & mask) != (network.bytes[static_cast<size_t>(whole)] & mask)) {
        continue;
      }
    }
    return true;
  }
  return false;
}

bool TrustedProxies::Contains(std::string_view address) const {
  std::optional<Bytes> bytes = ParseAddress(address);
  return bytes && Trusted(*bytes);
}

std::string TrustedProxies::ClientAddress(const HttpRequest& request) const {
  std::optional<Bytes> peer = ParseAddress(request.remote_addr);
  if (!peer) return request.remote_addr;
  if (!Trusted(*peer)) return Canonical(*peer);
  std::vector<std::string_view> entries = ForwardedFor(request);
  Bytes client = *peer;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    std::optional<Bytes> hop = ParseAddress(*entry);
    // On an unparsable entry, client still holds the last parsed hop, which was trusted, and that
    // hop is returned.
    if (!hop) break;  // not an address: believe nothing further left
    client = *hop;
    if (!Trusted(client)) break;
  }
  return Canonical(client);
}

std::string_view TrustedProxies::ClientScheme(const HttpRequest& request) const {
  // X-Forwarded-Proto counts only from a trusted peer, and only an exact "https" after trimming
  // and case folding gives https. Anything else, including a list of values, gives http.
  if (!Contains(request.remote_addr)) return "http";
  return SameName(Trim(request.Header("X-Forwarded-Proto")), "https") ? "https" : "http";
}

}  // namespace web
