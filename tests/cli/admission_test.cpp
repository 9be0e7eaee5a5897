#include "cli/admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace karvelt::cli {
namespace {

// A peer with an IPv6 /64 takes a new address for every connection: all of them count against
// one bound, while other hosts keep their own.
TEST(AdmissionTest, APeersAddressesShareOneBound) {
  Admission admission(exchange::ListenBounds{100, 2});
  struct Case {
    std::string ip;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"2001:db8:1:2::1", std::nullopt},
      {"2001:db8:1:2:ffff::9", std::nullopt},
      {"2001:db8:1:2::3", "max_conversations_per_ip (2) reached for 2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", std::nullopt},
      {"192.0.2.1", std::nullopt},
      {"::ffff:192.0.2.1", std::nullopt},
      {"192.0.2.1", "max_conversations_per_ip (2) reached for 192.0.2.1"},
      {"192.0.2.2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(admission.admit(c.ip), c.refusal);
  }
  // A conversation that ends gives its place back to its whole group.
  admission.release("2001:db8:1:2::1");
  EXPECT_EQ(admission.admit("2001:db8:1:2::77"), std::nullopt);
}

}  // namespace
}  // namespace karvelt::cli
