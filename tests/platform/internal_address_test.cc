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
      {"192.0.0.8", true},
      {"192.0.0.170", true},
      {"192.0.1.0", false},
      {"192.0.2.1", true},
      {"192.88.99.1", true},
      {"198.17.255.255", false},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.20.0.0", false},
      {"198.51.100.7", true},
      {"203.0.113.9", true},
      {"203.0.114.0", false},
      {"223.255.255.255", false},
      {"224.0.0.1", true},
      {"239.255.255.250", true},
      {"240.0.0.1", true},
      {"255.255.255.255", true},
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
      {"fec0::1", true},
      {"ff02::1", true},
      {"ff0e::1", true},
      {"100::1", true},
      {"100:0:0:1::1", true},
      {"5f00::1", true},
      {"4000::1", true},
      {"1fff:ffff::1", true},
      {"2001::1", true},             // Teredo
      {"2001:1ff:ffff::1", true},    // the end of the IETF assignments
      {"2001:200::1", false},
      {"2001:db8::1", true},
      {"2001:db9::1", false},
      {"3fff::1", true},
      {"3fff:fff::1", true},
      {"3fff:1000::1", false},
      {"3ffe::1", false},
      {"2606:4700::1111", false},
      // IPv4 written as IPv6 leads where the IPv4 address does.
      {"::ffff:127.0.0.1", true},
      {"::ffff:7f00:1", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:198.18.0.1", true},
      {"::ffff:0:127.0.0.1", true},       // SIIT IPv4-translated
      {"::ffff:0:a9fe:a9fe", true},
      {"::ffff:0:8.8.8.8", false},
      {"::127.0.0.1", true},              // IPv4-compatible
      {"::8.8.8.8", true},
      {"64:ff9b::192.168.0.1", true},     // NAT64
      {"64:ff9b::7f00:1", true},
      {"64:ff9b::198.18.5.5", true},
      {"64:ff9b::8.8.8.8", false},
      {"64:ff9b:1::8.8.8.8", true},       // NAT64 local use
      {"64:ff9b:1:ffff::1", true},
      {"2002:7f00:1::", true},            // 6to4 of 127.0.0.1
      {"2002:c0a8:101::1", true},         // 6to4 of 192.168.1.1
      {"2002:a9fe:a9fe::1", true},
      {"2002:e000:1::1", true},           // 6to4 of a multicast address
      {"2002:808:808::1", false},         // 6to4 of 8.8.8.8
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
