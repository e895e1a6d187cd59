#include "platform/internal_address.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(InternalAddressTest, RangesThatLeadInside) {
  struct Case {
    const char* address;
    bool internal;
  };
  const Case cases[] = {
      // IPv4: each range at its edges, and the public addresses just beside.
      {"0.0.0.0", true},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"11.0.0.1", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.168.1.1", true},
      {"192.169.0.1", false},
      {"169.254.169.254", true},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.0", false},
      {"8.8.8.8", false},
      {"93.184.216.34", false},
      // IPv6.
      {"::", true},
      {"::1", true},
      {"fc00::1", true},
      {"fd12:3456::1", true},
      {"fe80::1", true},
      {"fe80::1%eth0", true},
      {"febf::1", true},
      {"2001:db8::1", false},
      {"2606:4700::1111", false},
      // IPv4 written as IPv6 leads where the IPv4 address does.
      {"::ffff:127.0.0.1", true},
      {"::ffff:7f00:1", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:8.8.8.8", false},
      {"64:ff9b::192.168.0.1", true},
      {"64:ff9b::8.8.8.8", false},
      // What is no address at all is not trusted.
      {"", true},
      {"localhost", true},
      {"127.1", true},
      {"1.2.3.4.5", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInternalAddress(c.address), c.internal) << c.address;
  }
}

}  // namespace
}  // namespace platform
