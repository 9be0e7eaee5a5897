/*
 * Checks the finger table, whose rows tie a node id to an item id with a version and rating
 * counters. The helper finger adds a row and fixes its version, after which lookups, the stale
 * search, ratings and deletions run against it. Counting depends on versions: just the fingers at
 * an item's highest finger version are counted, while get_all_fingers returns them at whatever
 * version.
 */
#include "karvelt/store/database_query_fingers.h"

#include <regex>
#include <string>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "tests/support/registry_node.h"

namespace karvelt::store {
namespace {

using Ids = std::vector<std::int64_t>;

class FingersTest : public testing::RegistryTest {
 protected:
  // The new row is found as the one with the highest id, which holds as long as nothing else
  // inserts in between; its version is then written by a separate update.
  static std::int64_t finger(std::int64_t nodeid, std::int64_t dataid, std::int64_t version = 1) {
    insert_finger(nodeid, dataid);
    const std::int64_t id = std::get<std::int64_t>(*query_one("SELECT MAX(id) FROM finger"));
    update("UPDATE finger SET data_version = ? WHERE id = ?", {version, id});
    return id;
  }
  static Row counters(std::int64_t id) {
    return query_all(
               "SELECT connection_tries, connection_fails, data_integrity_tries, "
               "data_integrity_fails, last_connection_unixtime FROM finger WHERE id = ?",
               {id})
        .at(0);
  }
};

TEST_F(FingersTest, ItemWithoutFingers) {
  const std::int64_t item = add_owned("bare");
  const std::int64_t node = add_node("10.0.0.1", "1", "peer");
  EXPECT_EQ(get_all_fingers(item), Ids{});
  EXPECT_EQ(get_highest_version(item), 0);
  EXPECT_EQ(get_number_of_fingers(item), 0);
  EXPECT_EQ(get_finger(item, node), 0);
  EXPECT_EQ(get_all_fingers(0), Ids{});
  EXPECT_EQ(get_all_fingers(std::nullopt), Ids{});
  EXPECT_EQ(get_all_data_node_shares(0), Ids{});
  EXPECT_EQ(get_all_data_node_shares(std::nullopt), Ids{});
}

TEST_F(FingersTest, OnlyFingersAtTheHighestVersionCount) {
  const std::int64_t item = add_owned("item");
  // The newest version gets the lowest id, so ordering by id and by version differ. Of three
  // fingers only one is at version 2, hence the count of 1, and the version 7 of another item must
  // not leak in.
  const std::int64_t newest = finger(1, item, 2);
  const std::int64_t old_a = finger(2, item, 1);
  const std::int64_t old_b = finger(3, item, 1);
  finger(4, add_owned("other"), 7);
  EXPECT_EQ(get_highest_version(item), 2);
  EXPECT_EQ(get_number_of_fingers(item), 1);
  EXPECT_EQ(get_fingers_by_version(item, 1), (Ids{old_a, old_b}));
  // Ascending finger id, not the order of versions.
  EXPECT_EQ(get_all_fingers(item), (Ids{newest, old_a, old_b}));
  EXPECT_EQ(get_finger_version(newest), 2);
}

TEST_F(FingersTest, TwoFingersOfOnePairAreTwoFingers) {
  const std::int64_t item = add_owned("item");
  const std::int64_t node = add_node("10.0.0.1", "1", "peer");
  const std::int64_t first = finger(node, item);
  const std::int64_t second = finger(node, item);
  // A repeated pair isn't merged: lookups by pair return the lower id, while the share list and
  // the count contain both rows. The two lookups take node and item in opposite order.
  EXPECT_EQ(get_finger_id(node, item), first);
  EXPECT_EQ(get_finger(item, node), first);
  EXPECT_EQ(get_all_data_node_shares(node), (Ids{item, item}));
  EXPECT_EQ(get_number_of_fingers(item), 2);
  EXPECT_EQ(get_finger_data(second), (FingerData{node, item}));
  EXPECT_EQ(get_node_from_finger(second), node);
  EXPECT_EQ(get_fingers_node_id(second), node);
}

TEST_F(FingersTest, LookupsOfMissingFingersAndNodes) {
  EXPECT_EQ(get_random_finger_id(), std::nullopt);
  EXPECT_EQ(get_finger_id(1, 1), std::nullopt);
  EXPECT_EQ(get_node_from_finger(999), 0);
  EXPECT_EQ(get_fingers_node_id(999), std::nullopt);
  EXPECT_EQ(get_finger_version(999), std::nullopt);
  EXPECT_EQ(get_finger_data(999), std::nullopt);

  const std::int64_t item = add_owned("item");
  const std::int64_t orphan = finger(555, item);
  // No node has id 555, so get_finger gives 0 though the row exists; get_finger_data reads the
  // finger without needing its node.
  EXPECT_EQ(get_finger(item, 555), 0);
  EXPECT_EQ(get_finger_data(orphan), (FingerData{555, item}));
  EXPECT_EQ(get_random_finger_id(), orphan);
}

TEST_F(FingersTest, StaleFingerRecord) {
  const std::int64_t item = add_owned("item");
  set_owned_data_version(item, 3);
  const std::int64_t stale = finger(8, item);
  finger(9, item, 3);
  finger(9, add_owned("current"));
  // A finger is stale when its version is behind its item's: 1 against 3 for node 8. The finger at
  // 3 and the one whose item is still at 1 stay out.
  EXPECT_EQ(get_stale_data_fingers(), (std::vector<StaleFinger>{{stale, 8, item, 1, 3}}));
}

TEST_F(FingersTest, StaleSearchDrawsAtMostTenItems) {
  for (int i = 0; i < 12; ++i) {
    const std::int64_t item = add_owned("item" + std::to_string(i));
    set_owned_data_version(item, 2);
    finger(1, item);
  }
  const std::vector<StaleFinger> found = get_stale_data_fingers();
  EXPECT_EQ(found.size(), 10U);
}

TEST_F(FingersTest, ConnectionAndIntegrityRatings) {
  const std::int64_t id = finger(1, add_owned("item"));
  const Value zero{std::int64_t{0}};
  const Value one{std::int64_t{1}};
  update_finger_quality(1, id, false);
  // A failure raises both tries and fails of its own pair and leaves the time at 0; a success
  // raises tries only and writes the time.
  EXPECT_EQ(counters(id), (Row{one, one, zero, zero, zero}));
  update_finger_data_integrity_quality(id, false);
  EXPECT_EQ(counters(id), (Row{one, one, one, one, zero}));

  update_finger_data_integrity_quality(id, true);
  Row after = counters(id);
  EXPECT_EQ((Row{after[0], after[1], after[2], after[3]}),
            (Row{one, one, Value{std::int64_t{2}}, one}));
  const std::regex utc(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(std::get<std::string>(after[4]), utc));

  // Back to 0, so the text found afterwards must come from update_finger_quality and not from the
  // integrity rating above.
  update("UPDATE finger SET last_connection_unixtime = 0 WHERE id = ?", {id});
  update_finger_quality(999, id, true);  // the node id plays no part
  after = counters(id);
  EXPECT_EQ(after[0], Value{std::int64_t{2}});
  EXPECT_EQ(after[1], one);
  EXPECT_TRUE(std::regex_match(std::get<std::string>(after[4]), utc));
}

TEST_F(FingersTest, DeletingFingers) {
  const std::int64_t item = add_owned("item");
  const std::int64_t other = add_owned("other");
  finger(1, item);
  finger(2, item);
  const std::int64_t kept = finger(1, other);
  const std::int64_t single = finger(3, other);

  EXPECT_FALSE(delete_fingers("ghost"));
  EXPECT_EQ(take_output(), "");
  EXPECT_TRUE(delete_fingers("item"));
  EXPECT_EQ(take_output(),
            "Delete fingers pointing on owned data id " + std::to_string(item) + "\n");
  EXPECT_EQ(get_all_fingers(item), Ids{});
  // Still true with no fingers left: the result says that the item name is known, not that rows
  // were removed.
  EXPECT_TRUE(delete_fingers("item"));
  take_output();

  delete_finger(single);
  delete_finger(999);
  EXPECT_EQ(get_all_fingers(other), Ids{kept});
  EXPECT_EQ(take_output(), "");
}

}  // namespace
}  // namespace karvelt::store
