// Internal addresses: the IP addresses that lead into the machine or the
// networks behind it (loopback, unspecified, private, carrier-grade NAT,
// link-local and unique-local, IPv4 and IPv6, an IPv4 address written as
// IPv6 included). The HTTP client refuses to follow a redirect to one.
//
// Text that is not an IP address counts as internal, so that a caller that
// cannot tell refuses. A pure function: thread-safe.
#ifndef VARNEX_PLATFORM_INTERNAL_ADDRESS_H_
#define VARNEX_PLATFORM_INTERNAL_ADDRESS_H_

#include <string_view>

namespace platform {

// Whether `address`, an IPv4 ("10.0.0.1") or IPv6 ("fe80::1", a "%zone"
// suffix ignored) address in text form, is internal.
bool IsInternalAddress(std::string_view address);

}  // namespace platform

#endif  // VARNEX_PLATFORM_INTERNAL_ADDRESS_H_
