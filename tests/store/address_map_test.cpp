/*
 * Pins two rules of AddressMap: iteration follows the first insertion of each key even after its
 * address is replaced, and equality compares keys and addresses while ignoring that order.
 */
#include "karvelt/store/address_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace karvelt::store {
namespace {

std::vector<std::string> keys(const AddressMap& map) {
  std::vector<std::string> order;
  for (const auto& [pubkey, address] : map) order.push_back(pubkey);
  return order;
}

TEST(AddressMapTest, KeepsFirstInsertionOrderAndReplacesInPlace) {
  AddressMap map;
  map.insert_or_assign("b", {"10.0.0.2", "2"});
  map.insert_or_assign("a", {"10.0.0.1", "1"});
  map.insert_or_assign("b", {"10.0.0.9", "9"});
  EXPECT_EQ(keys(map), (std::vector<std::string>{"b", "a"}));
  ASSERT_NE(map.find("b"), nullptr);
  EXPECT_EQ(*map.find("b"), (NodeAddress{"10.0.0.9", "9"}));
  EXPECT_EQ(map.find("c"), nullptr);
  EXPECT_EQ(map.size(), 2U);
}

TEST(AddressMapTest, EqualityIgnoresOrderButNotContent) {
  AddressMap forward;
  forward.insert_or_assign("a", {"10.0.0.1", "1"});
  forward.insert_or_assign("b", {"10.0.0.2", "2"});
  AddressMap backward;
  backward.insert_or_assign("b", {"10.0.0.2", "2"});
  backward.insert_or_assign("a", {"10.0.0.1", "1"});
  EXPECT_EQ(forward, backward);

  AddressMap other_port = backward;
  // Ports compare as text: "01" and "1" are the same number but make different addresses.
  other_port.insert_or_assign("a", {"10.0.0.1", "01"});
  EXPECT_NE(forward, other_port);
  AddressMap extra = backward;
  extra.insert_or_assign("c", {"10.0.0.3", "3"});
  // Checked both ways round: a comparison that only looked up the left map's entries in the right
  // one would find all of forward in extra and call them equal.
  EXPECT_NE(forward, extra);
  EXPECT_NE(extra, forward);
  EXPECT_EQ(AddressMap{}, AddressMap{});
}

}  // namespace
}  // namespace karvelt::store
