/*
 * Turns an address into the key that ClientTable counts it under: IPv4 text as given, IPv4-mapped
 * IPv6 as its IPv4 form, other IPv6 as its first 64 bits.
 */
#include "web/client_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace web {

std::string ClientKey(std::string_view address) {
  const std::string text(address);
  unsigned char bytes[16];
  // Dotted IPv4 text does not parse as IPv6, so it returns here unchanged, as does any text that
  // is no address.
  if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) return text;
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(bytes, bytes + 12, kMappedPrefix)) {
    char v4[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, bytes + 12, v4, sizeof v4) != nullptr) return v4;
  }
  char key[48];
  std::snprintf(key, sizeof key, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  return key;
}

}  // namespace web
