// Internal addresses: the IP addresses that are not plainly a public host on
// the internet, so that a redirect from an engine must not lead there. They
// are the special-purpose ranges of the IANA registries that are not
// globally reachable, for IPv4 (this network, private, shared (carrier-grade
// NAT), loopback, link-local, IETF protocol assignments, documentation,
// benchmarking (198.18.0.0/15), the deprecated 6to4 relay anycast, reserved
// (240.0.0.0/4) and broadcast) and multicast, and for IPv6 everything
// outside global unicast (2000::/3: loopback, unspecified, discard-only,
// unique-local, link-local, site-local, multicast, reserved) and within it
// the IETF protocol assignments (Teredo, ORCHID, ...), documentation and
// 3fff::/20. Forms that carry an IPv4 address lead where it does, and count
// as internal when it does: IPv4-mapped (::ffff:0:0/96), IPv4-translated
// (SIIT, ::ffff:0:0:0/96), NAT64 (64:ff9b::/96) and 6to4 (2002::/16); the
// NAT64 local-use prefix 64:ff9b:1::/48 and the IPv4-compatible ::/96 are
// internal whatever they carry.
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
