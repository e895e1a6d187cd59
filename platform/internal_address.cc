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

// The IPv4 ranges that lead inside: "this network" (0.0.0.0 among them),
// private, carrier-grade NAT, loopback and link-local.
constexpr Ipv4Range kInternalIpv4[] = {
    {0x00000000, 8},   // 0.0.0.0/8
    {0x0A000000, 8},   // 10.0.0.0/8
    {0x64400000, 10},  // 100.64.0.0/10
    {0x7F000000, 8},   // 127.0.0.0/8
    {0xA9FE0000, 16},  // 169.254.0.0/16
    {0xAC100000, 12},  // 172.16.0.0/12
    {0xC0A80000, 16},  // 192.168.0.0/16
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

bool IsInternalIpv6(const uint8_t (&bytes)[16]) {
  static constexpr uint8_t kZero[16] = {};
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr uint8_t kNat64Prefix[12] = {0x00, 0x64, 0xFF, 0x9B};  // 64:ff9b::/96
  // ::, ::1 and the IPv4-compatible form ::a.b.c.d: none of them is public.
  if (std::memcmp(bytes, kZero, 12) == 0) return true;
  // An IPv4 address carried in IPv6 leads where the IPv4 address does.
  if (std::memcmp(bytes, kMappedPrefix, 12) == 0 || std::memcmp(bytes, kNat64Prefix, 12) == 0) {
    return IsInternalIpv4(Ipv4At(bytes + 12));
  }
  if ((bytes[0] & 0xFE) == 0xFC) return true;                        // fc00::/7, unique local
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;    // fe80::/10, link-local
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) return true;    // fec0::/10, site-local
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
