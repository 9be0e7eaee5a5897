/*
 * Checks how the addresses of an item's holders are gathered, as text and as a map, and which
 * address records are stored. The lists start from the node's own entry, built from its ip and
 * port settings and its key pair, and continue with the nodes that have fingers on the item, in
 * finger order. Address records are separate: they pass a filter on the way in and are read back
 * per item.
 */
#include "karvelt/store/database_query_addresses.h"

#include <string>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_fingers.h"
#include "tests/support/registry_node.h"

namespace karvelt::store {
namespace {

using testing::kOwnPubkey;

class AddressesTest : public testing::RegistryTest {
 protected:
  // Comparing two maps ignores the order of entries: a test below lists key-a first and still
  // matches. Use keys() where order matters.
  static AddressMap map_of(const std::vector<AddressMap::value_type>& entries) {
    AddressMap map;
    for (const auto& [pubkey, address] : entries) map.insert_or_assign(pubkey, address);
    return map;
  }
  static std::vector<std::string> keys(const AddressMap& map) {
    std::vector<std::string> order;
    for (const auto& [pubkey, address] : map) order.push_back(pubkey);
    return order;
  }
  const std::string own_entry_ = "127.0.0.1:46000:" + std::string(kOwnPubkey);
};

TEST_F(AddressesTest, ItemWithoutFingersHoldsTheOwnEntryAlone) {
  const std::int64_t item = add_owned("item");
  // Covers an existing item, an id without an item and no id at all; the three give the same
  // answer.
  for (const std::optional<std::int64_t> id :
       {std::optional<std::int64_t>(item), std::optional<std::int64_t>(0),
        std::optional<std::int64_t>()}) {
    EXPECT_EQ(get_address_list(id), own_entry_);
    const AddressMap map = get_address_list_as_dict(id);
    EXPECT_EQ(map, map_of({{std::string(kOwnPubkey), {"127.0.0.1", "46000"}}}));
    // With true the own entry is left out, so nothing remains.
    EXPECT_TRUE(get_address_list_as_dict(id, true).empty());
  }
}

TEST_F(AddressesTest, HoldersInFingerOrderWithRepeatsAndRemovedNodes) {
  const std::int64_t item = add_owned("item");
  const std::int64_t a = add_node("10.0.0.1", "1001", "key-a");
  const std::int64_t b = add_node("10.0.0.2", "1002", "key-b");
  const std::int64_t removed = add_node("10.0.0.3", "1003", "key-gone");
  insert_finger(b, item);
  insert_finger(removed, item);
  insert_finger(a, item);
  insert_finger(b, item);
  insert_finger(a, add_owned("other"));
  update("DELETE FROM node WHERE id = ?", {removed});

  // The fingers run b, removed, a, b. The text repeats b and gives b, a, b; the map holds a key
  // once, at its first place, and gives b, a. The removed node appears in neither.
  EXPECT_EQ(get_address_list(item), own_entry_ +
                                        ",10.0.0.2:1002:key-b,10.0.0.1:1001:key-a"
                                        ",10.0.0.2:1002:key-b");
  const AddressMap map = get_address_list_as_dict(item);
  EXPECT_EQ(keys(map), (std::vector<std::string>{std::string(kOwnPubkey), "key-b", "key-a"}));
  EXPECT_EQ(map, map_of({{"key-a", {"10.0.0.1", "1001"}},
                         {std::string(kOwnPubkey), {"127.0.0.1", "46000"}},
                         {"key-b", {"10.0.0.2", "1002"}}}));
  EXPECT_EQ(keys(get_address_list_as_dict(item, true)),
            (std::vector<std::string>{"key-b", "key-a"}));
}

TEST_F(AddressesTest, NodeCarryingTheOwnKeyTakesTheOwnEntrysPlace) {
  const std::int64_t item = add_owned("item");
  // The map is keyed by public key, so this node's address overwrites the own one instead of
  // adding a second entry.
  insert_finger(add_node("10.0.0.7", "7", std::string(kOwnPubkey)), item);
  const AddressMap map = get_address_list_as_dict(item);
  EXPECT_EQ(map.size(), 1U);
  EXPECT_EQ(*map.find(kOwnPubkey), (NodeAddress{"10.0.0.7", "7"}));
}

TEST_F(AddressesTest, MissingPieceOfTheOwnEntryIsAnError) {
  struct Case {
    std::string statement;
    std::string named;
  };
  const Case cases[] = {
      {"DELETE FROM configuration_string WHERE name = 'ip'", "the ip setting"},
      {"DELETE FROM configuration_int WHERE name = 'port'", "the port setting"},
      {"DELETE FROM rsa", "the identity key pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    // Each case needs a fresh database; otherwise the piece deleted by the case before would still
    // be missing and could be the one reported.
    TearDown();
    SetUp();
    update(c.statement);
    // The own entry must be complete even when the caller asks to have it left out.
    for (const bool afar : {false, true}) {
      try {
        get_address_list_as_dict(1, afar);
        ADD_FAILURE() << "a list without the own entry must not come back";
      } catch (const OwnAddressError& error) {
        EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
      }
    }
    EXPECT_THROW(get_address_list(1), OwnAddressError);
  }
}

TEST_F(AddressesTest, AddressRecordsRefuseOwnAndExcludedAddresses) {
  update("UPDATE configuration_string SET value = '^10\\.' WHERE name = 'exclude_ip_list'");
  // The own address is recognised with the port as a number and as text. The third call is refused
  // by the pattern, which matches addresses starting with "10.".
  add_address(1, "127.0.0.1", 46000, "own", "d", "own-number");
  add_address(1, "127.0.0.1", "46000", "own", "d", "own-text");
  add_address(1, "10.1.2.3", 5, "excluded", "d", "excluded");
  EXPECT_EQ(count_rows("address"), 0);

  const Value blob{Bytes{0x00, 0xff, 0x10}};
  // The own ip with another port is a different address, so it is stored.
  add_address(1, "127.0.0.1", 46001, "key-1", blob, "first");
  add_address(2, "192.0.2.1", 7, "key-2", "d", "other-item");
  add_address(1, "192.0.2.9", "9", "key-3", "d", blob);
  // Item 2's record is left out, and the blob comes back as a blob, not as text.
  EXPECT_EQ(get_encrypted_addresses(1), (std::vector<Value>{Value{"first"}, blob}));
  EXPECT_EQ(get_encrypted_addresses(3), std::vector<Value>{});
  EXPECT_EQ(query_one("SELECT digest FROM address WHERE pubkey = 'key-1'"), blob);
  EXPECT_EQ(query_one("SELECT port FROM address WHERE pubkey = 'key-1'"), Value{"46001"});
  EXPECT_EQ(take_output(), "");
}

TEST_F(AddressesTest, InvalidExcludePatternStoresNoRecord) {
  update("UPDATE configuration_string SET value = '[10' WHERE name = 'exclude_ip_list'");
  // The bracket is never closed, so the pattern cannot compile. The error reaches the caller
  // before a row is written, rather than counting as "nothing excluded".
  EXPECT_THROW(add_address(1, "192.0.2.1", 7, "key", "d", "e"), RegexError);
  EXPECT_EQ(count_rows("address"), 0);
}

}  // namespace
}  // namespace karvelt::store
