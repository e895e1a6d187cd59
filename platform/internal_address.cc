#include "platform/internal_address.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace platform {
namespace {

struct Ipv4Range {
  uint32_t network;
  int prefix;
};

// The IPv4 ranges that are not a public host.
constexpr Ipv4Range kInternalIpv4[] = {
    {0x00000000, 8},   // 0.0.0.0/8, this network
    {0x0A000000, 8},   // 10.0.0.0/8, private
    {0x64400000, 10},  // 100.64.0.0/10, shared address space (carrier-grade NAT)
    {0x7F000000, 8},   // 127.0.0.0/8, loopback
    {0xA9FE0000, 16},  // 169.254.0.0/16, link-local
    {0xAC100000, 12},  // 172.16.0.0/12, private
    {0xC0000000, 24},  // 192.0.0.0/24, IETF protocol assignments (DS-Lite, NAT64 discovery, ...)
    {0xC0000200, 24},  // 192.0.2.0/24, documentation (TEST-NET-1)
    {0xC0586300, 24},  // 192.88.99.0/24, deprecated 6to4 relay anycast
    {0xC0A80000, 16},  // 192.168.0.0/16, private
    {0xC6120000, 15},  // 198.18.0.0/15, benchmarking
    {0xC6336400, 24},  // 198.51.100.0/24, documentation (TEST-NET-2)
    {0xCB007100, 24},  // 203.0.113.0/24, documentation (TEST-NET-3)
    {0xE0000000, 4},   // 224.0.0.0/4, multicast
    {0xF0000000, 4},   // 240.0.0.0/4, reserved, 255.255.255.255 (broadcast) among them
};

bool IsInternalIpv4(uint32_t address) {
  for (const Ipv4Range& range : kInternalIpv4) {
    const uint32_t mask = ~uint32_t{0} << (32 - range.prefix);
    if ((address & mask) == range.network) return true;
  }
  return false;
}

uint32_t Ipv4At(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Whether the first `bits` bits of `bytes` are those of `prefix`.
bool HasPrefix(const uint8_t (&bytes)[16], const uint8_t* prefix, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(bytes, prefix, static_cast<size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (bytes[whole] & mask) == (prefix[whole] & mask);
}

struct Ipv6Range {
  uint8_t prefix[16];
  int bits;
};

// Inside global unicast (2000::/3), the ranges that are not a public host.
constexpr Ipv6Range kInternalGlobalUnicast[] = {
    {{0x20, 0x01}, 23},              // 2001::/23, IETF protocol assignments (Teredo, ORCHID, ...)
    {{0x20, 0x01, 0x0D, 0xB8}, 32},  // 2001:db8::/32, documentation
    {{0x3F, 0xFF}, 20},              // 3fff::/20, documentation
};

bool IsInternalIpv6(const uint8_t (&bytes)[16]) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr uint8_t kTranslated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  static constexpr uint8_t kNat64[12] = {0x00, 0x64, 0xFF, 0x9B};
  static constexpr uint8_t k6to4[2] = {0x20, 0x02};
  // An IPv4 address carried in IPv6 leads where the IPv4 address does.
  if (HasPrefix(bytes, kMapped, 96) || HasPrefix(bytes, kTranslated, 96) || HasPrefix(bytes, kNat64, 96)) {
    return IsInternalIpv4(Ipv4At(bytes + 12));
  }
  if (HasPrefix(bytes, k6to4, 16)) return IsInternalIpv4(Ipv4At(bytes + 2));
  // Outside global unicast nothing is a public host: ::/8 (::, ::1, the
  // IPv4-compatible ::/96, NAT64 local-use 64:ff9b:1::/48), 100::/64
  // discard-only, fc00::/7 unique-local, fe80::/10 link-local, fec0::/10
  // site-local, ff00::/8 multicast, and the rest reserved by the IETF.
  if ((bytes[0] & 0xE0) != 0x20) return true;
  for (const Ipv6Range& range : kInternalGlobalUnicast) {
    if (HasPrefix(bytes, range.prefix, range.bits)) return true;
  }
  return false;
}

}  // namespace

bool IsInternalAddress(std::string_view address) {
  std::string text(address.substr(0, address.find('%')));
  uint8_t bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return IsInternalIpv4(Ipv4At(bytes));
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return IsInternalIpv6(bytes);
  return true;
}

}  // namespace platform
