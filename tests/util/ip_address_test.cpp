#include "karvelt/util/ip_address.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace karvelt::util {
namespace {

// Both the responder's reply and the operator's "ip" setting go through this check, so a text
// it takes becomes the node's advertised address.
TEST(IpAddressTest, OnlyOneBareLiteralPasses) {
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"203.0.113.7", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"2001:db8::7", true},
      {"::", true},
      {"::ffff:192.0.2.1", true},
      {"2001:0db8:0000:0000:0000:0000:0000:0007", true},
      {"", false},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"0x7f.0.0.1", false},
      {"1.2.3.4:80", false},
      {" 1.2.3.4", false},
      {"1.2.3.4 ", false},
      {"[2001:db8::7]", false},
      {"2001:db8::7::1", false},
      {"fe80::1%eth0", false},
      {"localhost", false},
      // A C-string reader would stop at the NUL and see an address.
      {std::string("1.2.3.4\0junk", 12), false},
      {std::string("1.2.3.4\0", 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_ip_address(c.text), c.want);
  }
}

// A listener bounds conversations per group: a host picks any address of its IPv6 /64, so every
// address of one /64 must land in one group and no two IPv4 hosts may.
TEST(IpAddressTest, AnIpv6AddressIsGroupedByItsSlash64) {
  struct Case {
    std::string ip;
    std::string want;
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"203.0.113.8", "203.0.113.8"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:0DB8:0001:0002:0000:0000:0000:0009", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"::ffff:cb00:7107", "203.0.113.7"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(address_group(c.ip), c.want);
  }
}

}  // namespace
}  // namespace karvelt::util
