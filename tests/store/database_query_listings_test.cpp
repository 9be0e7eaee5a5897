#include "karvelt/store/database_query_listings.h"

#include <filesystem>
#include <string>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/util/utf8.h"
#include "tests/support/registry_node.h"

namespace karvelt::store {
namespace {

namespace fs = std::filesystem;

class ListingsTest : public testing::RegistryTest {
 protected:
  static void item_file(std::string_view name, std::size_t bytes) {
    fs::create_directories("data/local");
    // The name is UTF-8, as the store makes item file names from it on every system.
    testing::write_text(util::path_from_utf8("data/local/" + std::string(name) + ".aes"),
                        std::string(bytes, 'x'));
  }
  static std::int64_t finger(std::int64_t nodeid, std::int64_t dataid, std::int64_t version,
                             std::int64_t tries, std::int64_t fails, const Value& last) {
    insert_finger(nodeid, dataid);
    update(
        "UPDATE finger SET data_version = ?, connection_tries = ?, connection_fails = ?, "
        "last_connection_unixtime = ? WHERE id = (SELECT MAX(id) FROM finger)",
        {version, tries, fails, last});
    return std::get<std::int64_t>(*query_one("SELECT MAX(id) FROM finger"));
  }
  static void node(std::string_view ip, std::int64_t tries, std::int64_t fails) {
    add_node(ip, "4001", std::string("key-") + std::string(ip));
    update(
        "UPDATE node SET connection_tries = ?, connection_fails = ? "
        "WHERE id = (SELECT MAX(id) FROM node)",
        {tries, fails});
  }
};

TEST_F(ListingsTest, OwnedDataWithoutItems) {
  flush_owned_data();
  EXPECT_EQ(take_output(), "Owned data: 0\nfingers: version: size: afar: name: file: \n");
}

TEST_F(ListingsTest, OwnedDataTable) {
  const std::int64_t alpha = add_owned("alpha");
  update("UPDATE data_owned SET originalfilename = 'alpha.txt', data_version = 3 WHERE id = ?",
         {alpha});
  item_file("alpha", 1536);
  // Fingers at two versions: only the two at version 3 count.
  finger(1, alpha, 3, 0, 0, 0);
  finger(2, alpha, 3, 0, 0, 0);
  finger(3, alpha, 2, 0, 0, 0);

  // The longest cell of the name column widens it for every row; its file is missing.
  const std::int64_t long_name = add_owned("a-much-longer-item-name");
  update(
      "UPDATE data_owned SET originalfilename = 'b.bin', hide_my_address = 1, "
      "wanted_fingers = 5 WHERE id = ?",
      {long_name});

  // Absent original file name and wanted count print as empty text; the
  // width counts characters, not bytes.
  const std::int64_t cafe = add_owned("caf\xC3\xA9");
  // The row is created with a wanted count, as the 10 printed for alpha shows, so it has to be
  // cleared to NULL to get 0/ with nothing after it.
  update("UPDATE data_owned SET wanted_fingers = NULL WHERE id = ?", {cafe});
  item_file("caf\xC3\xA9", 2048);

  flush_owned_data();
  // The longest name has 23 characters, 25 with brackets, and sets that column's width. The
  // bracketed name in the last row has 6 characters, so its 30 trailing spaces are 19 of padding,
  // one separator, 9 for an absent file name as wide as alpha.txt, and one at the end. Sizes use
  // units of 1024: 1536 bytes print as 1.5 KB, and the missing file as 0 B.
  EXPECT_EQ(
      take_lines(),
      (std::vector<std::string>{
          "Owned data: 3",
          "#Warning: database contains missing file [3]: data/local/a-much-longer-item-name.aes",
          "fingers: version: size:  afar: name:                     file:     ",
          "2/10     3        1.5 KB No    [alpha]                   alpha.txt ",
          "0/5      1        0 B    Yes   [a-much-longer-item-name] b.bin     ",
          "0/       1        2 KB   No    [caf\xC3\xA9]" + std::string(30, ' '),
      }));
}

// The listing's counts are those of the lookups per item, which the operator command used to
// make one by one: fingers at the highest version among them (none at all, or only at version
// 0, count as they do there), and the stored cells as they are.
TEST_F(ListingsTest, OwnedDataListingAgreesWithTheLookupsPerItem) {
  const std::int64_t mixed = add_owned("mixed");
  // The item's own version 4 plays no part in the count: the highest version among its fingers is
  // 2, and two of the three are at it.
  update("UPDATE data_owned SET data_version = 4, wanted_fingers = 3 WHERE id = ?", {mixed});
  finger(1, mixed, 2, 0, 0, 0);
  finger(2, mixed, 2, 0, 0, 0);
  finger(3, mixed, 1, 0, 0, 0);
  const std::int64_t bare = add_owned("bare");
  update("UPDATE data_owned SET wanted_fingers = NULL, originalfilename = 'b' WHERE id = ?",
         {bare});
  const std::int64_t unversioned = add_owned("unversioned");
  // Version 0 is the highest this item has, so its one finger still counts and the last row shows
  // 1.
  finger(1, unversioned, 0, 0, 0, 0);

  const std::vector<OwnedDataListingRow> rows = get_owned_data_listing();
  ASSERT_EQ(rows.size(), 3U);
  for (const OwnedDataListingRow& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(row.fingers, get_number_of_fingers(row.id));
    EXPECT_EQ(get_link_data_by_dataid(row.id).name, std::get<std::string>(row.name));
  }
  EXPECT_EQ(rows[0], (OwnedDataListingRow{mixed, "mixed", Value{}, std::int64_t{4}, std::int64_t{0},
                                          std::int64_t{3}, 2}));
  EXPECT_EQ(rows[1].id, bare);
  EXPECT_EQ(rows[1].originalfilename, Value(std::string("b")));
  EXPECT_EQ(rows[1].wanted_fingers, Value());
  EXPECT_EQ(get_wanted_fingers(bare), std::nullopt);
  EXPECT_EQ(rows[2].fingers, 1);
}

TEST_F(ListingsTest, SharedDataSummary) {
  flush_shared_data();
  EXPECT_EQ(take_output(), "Number of shared data: 0   Total size: 0 Bytes\n");

  insert_data_shared("one", "owner-a");
  insert_data_shared("two", "owner-b");
  fs::create_directories("data/1");
  fs::create_directories("data/local");
  testing::write_text("data/1/one", std::string(1536, 'x'));
  testing::write_text("data/1/two", std::string(512, 'x'));
  testing::write_text("data/local/mine.aes", std::string(4096, 'x'));
  flush_shared_data();
  // 1536 and 512 bytes add up to 2048, printed as 2 KiloBytes; the 4096 bytes under data/local are
  // left out, or the total would be 6. Both files lie in data/1 though the items' owners differ,
  // and both count.
  EXPECT_EQ(take_output(), "Number of shared data: 2   Total size: 2 KiloBytes\n");
}

TEST_F(ListingsTest, KnownNodesWithoutNodes) {
  flush_known_nodes();
  EXPECT_EQ(take_output(),
            "Good nodes: 0  (If any, they will be listed below)\n"
            "New or bad nodes: 0  (We have tried but never achieved a connection to these nodes)\n"
            "Never connected to nodes: 0  (Debug nodes, not yet checked out nodes...)\n"
            "\n"
            "Good nodes:\n");
}

TEST_F(ListingsTest, KnownNodesByClassWithSuccessRates) {
  // Tries and fails sort the nodes: more tries than fails is good, equal counts after at least one
  // try is new or bad, and no tries at all is a class of its own. Only good nodes get a line each.
  node("10.0.0.1", 1, 0);
  node("10.0.0.2", 3, 1);
  node("10.0.0.3", 1, 1);  // tried and never reached: new or bad
  node("10.0.0.4", 8, 7);
  node("10.0.0.5", 2, 1);
  node("10.0.0.6", 0, 0);
  node("10.0.0.7", 1000, 999);
  // Rates are cut, not rounded: 2 of 3 gives 66.66, and 1 of 10001, about 0.00999 percent, gives
  // 0.0 instead of 0.01.
  node("10.0.0.8", 10001, 10000);
  node("10.0.0.9", 0, 0);
  flush_known_nodes();
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{
                "Good nodes: 6  (If any, they will be listed below)",
                "New or bad nodes: 1  (We have tried but never achieved a connection to these "
                "nodes)",
                "Never connected to nodes: 2  (Debug nodes, not yet checked out nodes...)",
                "",
                "Good nodes:",
                "Node: address=10.0.0.1:4001 tries/fails: 1/0 [100.0% success]",
                "Node: address=10.0.0.2:4001 tries/fails: 3/1 [66.66% success]",
                "Node: address=10.0.0.4:4001 tries/fails: 8/7 [12.5% success]",
                "Node: address=10.0.0.5:4001 tries/fails: 2/1 [50.0% success]",
                "Node: address=10.0.0.7:4001 tries/fails: 1000/999 [0.1% success]",
                "Node: address=10.0.0.8:4001 tries/fails: 10001/10000 [0.0% success]",
            }));
}

TEST_F(ListingsTest, FingersOfAnItem) {
  const std::int64_t item = add_owned("alpha");
  add_owned("bare");
  // Here the rate is a whole percentage, also cut: 2 of 3 gives 66%. With no tries there is
  // nothing to divide by and the listing prints dashes, whereas 7 fails in 7 tries are a true 0%.
  const std::int64_t first = finger(5, item, 3, 3, 1, std::string("2024-01-02 03:04:05"));
  const std::int64_t second = finger(6, item, 2, 0, 0, 0);
  // Listed by id even though the index orders this item's fingers by version.
  const std::int64_t third = finger(7, item, 1, 7, 7, 0);
  flush_fingers("alpha");
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{
                "name id  nodeid  version   tries/fails [%]   <last successful finger connection>",
                "alpha : " + std::to_string(first) + " 5 3 3/1 66% 2024-01-02 03:04:05",
                "alpha : " + std::to_string(second) + " 6 2 0/0 --- 0",
                "alpha : " + std::to_string(third) + " 7 1 7/7 0% 0",
            }));

  // A known item without fingers still gets the heading; an unknown name gets a message in its
  // place.
  flush_fingers("bare");
  EXPECT_EQ(take_output(),
            "name id  nodeid  version   tries/fails [%]   <last successful finger connection>\n");
  flush_fingers("nope");
  EXPECT_EQ(take_output(), "Unknown data: nope\n");
}

TEST_F(ListingsTest, EveryListingNeedsTheNodeDatabase) {
  fs::remove("karvelt.db");
  // The listing ends the process itself, so EXPECT_EXIT runs it in a child process and the test
  // goes on. The expected status goes through exit_status_of because POSIX reports only the low
  // eight bits of an exit code such as -2.
  EXPECT_EXIT(flush_owned_data(), ::testing::ExitedWithCode(testing::exit_status_of(-2)), "");
  EXPECT_EXIT(flush_shared_data(), ::testing::ExitedWithCode(testing::exit_status_of(-2)), "");
  EXPECT_EXIT(flush_known_nodes(), ::testing::ExitedWithCode(testing::exit_status_of(-2)), "");
  EXPECT_EXIT(flush_fingers("alpha"), ::testing::ExitedWithCode(testing::exit_status_of(-2)), "");
}

}  // namespace
}  // namespace karvelt::store
