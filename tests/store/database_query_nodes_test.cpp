/*
 * Checks how nodes are registered, looked up, drawn at random, rated and given addresses.
 * insert_node is the guarded way in: it refuses known and own keys, excluded addresses and the
 * node's own address, while the add_node helper puts rows in without those checks to set up cases.
 * Ratings feed the random draw, which can be limited to nodes reached at least once. The forking
 * tests check that registering and rating keep their results under concurrency.
 */
#include "karvelt/store/database_query_nodes.h"

#include <regex>
#include <set>
#include <string>

#include "karvelt/store/database_connection.h"
#include "tests/support/registry_node.h"

namespace karvelt::store {
namespace {

using testing::kOwnPubkey;

class NodesTest : public testing::RegistryTest {
 protected:
  static void set_exclude_pattern(const std::string& pattern) {
    update("UPDATE configuration_string SET value = ? WHERE name = 'exclude_ip_list'", {pattern});
  }
  static Row node_row(std::int64_t id) {
    return query_all(
               "SELECT connection_tries, connection_fails, last_connection_unixtime FROM node "
               "WHERE id = ?",
               {id})
        .at(0);
  }
};

TEST_F(NodesTest, InsertNodeRegistersOnlyForeignUnexcludedNewKeys) {
  add_node("10.9.9.9", "1", "known-key");
  struct Case {
    std::string pattern;
    std::string ip;
    Port port;
    std::string key;
    bool inserted;
  };
  const Case cases[] = {
      {"nothing", "10.0.0.1", 46001, "known-key", false},
      {"nothing", "10.0.0.1", 46001, std::string(kOwnPubkey), false},
      {"192.168", "10.192.168.1", 46001, "30820222300d06092a864886f70d0101-key-excluded-inside",
       false},
      {R"(^192\.168\.)", "10.192.168.1", 46001,
       "30820222300d06092a864886f70d0101-key-anchored-passes", true},
      {R"(^192\.168\.)", "192.168.1.7", 46001,
       "30820222300d06092a864886f70d0101-key-anchored-excluded", false},
      {"nothing", "127.0.0.1", 46000, "30820222300d06092a864886f70d0101-key-own-address-number",
       false},
      {"nothing", "127.0.0.1", "46000", "30820222300d06092a864886f70d0101-key-own-address-text",
       false},
      {"nothing", "127.0.0.1", "046000", "30820222300d06092a864886f70d0101-key-leading-zero-port",
       true},
      {"nothing", "127.0.0.1", 46001, "30820222300d06092a864886f70d0101-key-own-ip-other-port",
       true},
      {"nothing", "10.0.0.2", 46000, "30820222300d06092a864886f70d0101-key-own-port-other-ip",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    set_exclude_pattern(c.pattern);
    const std::int64_t before = count_rows("node");
    insert_node(c.ip, c.port, c.key);
    EXPECT_EQ(count_rows("node"), before + (c.inserted ? 1 : 0));
    if (c.inserted) {
      EXPECT_EQ(get_node_data(get_nodeid(c.key)), (NodeData{c.ip, port_text(c.port), c.key}));
      // The line shows the last 20 characters of the key, for the first accepted one
      // -key-anchored-passes. The subtraction needs keys of at least 20 characters, which the
      // accepted ones here all are.
      EXPECT_EQ(take_output(), "Got new node, insert it: INSERT new node:  " + c.ip + " " +
                                   port_text(c.port) + " " + c.key.substr(c.key.size() - 20) +
                                   "\n");
    } else {
      EXPECT_EQ(take_output(), "");
    }
  }
}

TEST_F(NodesTest, InsertNodePrintsAShortKeyWholeAndKeepsTheRemark) {
  insert_node("10.0.0.1", "7000", "short", "from a peer list");
  EXPECT_EQ(take_output(), "Got new node, insert it: INSERT new node:  10.0.0.1 7000 short\n");
  EXPECT_EQ(query_one("SELECT rem FROM node"), Value{"from a peer list"});
  insert_node("10.0.0.2", 7000, "other");
  EXPECT_EQ(query_one("SELECT rem FROM node WHERE pubkey = 'other'"), Value{"UNKNOWN PROVENANCE"});
}

TEST_F(NodesTest, InvalidExcludePatternThrowsNamingItAndNothingIsWritten) {
  insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '10.(')");
  // The pattern has an unclosed group. The error is caught by hand because its message has to
  // quote the pattern; the empty table and output then show that the pattern fails before anything
  // is written or printed.
  try {
    insert_node("10.0.0.1", 46001, "some-key");
    FAIL() << "an invalid pattern must not pass";
  } catch (const RegexError& error) {
    EXPECT_NE(std::string(error.what()).find("\"10.(\""), std::string::npos) << error.what();
  }
  EXPECT_EQ(count_rows("node"), 0);
  EXPECT_EQ(take_output(), "");
}

TEST_F(NodesTest, OwnAddressIsComparedAsText) {
  struct Case {
    std::string ip;
    Port port;
    bool mine;
  };
  const Case cases[] = {{"127.0.0.1", 46000, true},
                        {"127.0.0.1", "46000", true},
                        {"127.0.0.1", "046000", false},
                        {"127.000.0.1", 46000, false},
                        {"127.0.0.1", 46001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip + ":" + port_text(c.port));
    EXPECT_EQ(is_my_ip_port(c.ip, c.port), c.mine);
  }
}

TEST_F(NodesTest, LookupsFoundAndNotFound) {
  const std::int64_t first = add_node("10.0.0.1", "1000", "twice");
  // add_node accepts a second row with the same key; lookups by key then return the first id.
  add_node("10.0.0.2", "2000", "twice");
  EXPECT_TRUE(node_exists("twice"));
  EXPECT_FALSE(node_exists("nobody"));
  EXPECT_EQ(get_nodeid("twice"), first);
  EXPECT_EQ(get_nodeid_from_rsapubkey("twice"), first);
  EXPECT_EQ(get_nodeid("nobody"), 0);
  EXPECT_EQ(get_nodeid_from_rsapubkey("nobody"), 0);
  EXPECT_EQ(get_node_data(first), (NodeData{"10.0.0.1", "1000", "twice"}));
  EXPECT_EQ(get_node_data(999), std::nullopt);
}

TEST_F(NodesTest, RandomNodeSkipsOwnAddressExcludedKeyDummyAndUnvalidated) {
  EXPECT_EQ(get_random_node_id(false), std::nullopt);
  const std::int64_t own_address = add_node("127.0.0.1", "46000", "own-address");
  const std::int64_t dummy = add_node("10.0.0.1", "1", "DUMMY");
  // Both get a success, so only the own address and the DUMMY key can keep them out of the draw.
  update_node_quality(own_address, true);
  update_node_quality(dummy, true);
  EXPECT_EQ(get_random_node_id(false), std::nullopt);

  const std::int64_t failed = add_node("10.0.0.2", "2", "failed");
  update_node_quality(failed, false);
  // True asks for at least one success, which a node with one try and one fail lacks.
  EXPECT_EQ(get_random_node_id(true), std::nullopt);
  EXPECT_EQ(get_random_node_id(false), failed);
  EXPECT_EQ(get_random_node_id(false, "failed"), dummy);
  // Naming another key to exclude lets the "DUMMY" row qualify again.
  EXPECT_EQ(get_random_node_id(true, "failed"), dummy);

  update_node_quality(failed, true);
  // The later failure doesn't undo the success: three tries with two fails still qualify.
  update_node_quality(failed, false);
  EXPECT_EQ(get_random_node_id(true), failed);
  EXPECT_EQ(take_output(), "");
}

TEST_F(NodesTest, RatingsRaiseCountersAndStampUtcText) {
  const std::int64_t id = add_node("10.0.0.1", "1", "rated");
  update_node_quality(id, false);
  EXPECT_EQ(node_row(id), (Row{std::int64_t{1}, std::int64_t{1}, std::int64_t{0}}));
  update_node_quality(id, true);
  const Row after = node_row(id);
  EXPECT_EQ(after[0], Value{std::int64_t{2}});
  EXPECT_EQ(after[1], Value{std::int64_t{1}});
  const std::string stamp = std::get<std::string>(after[2]);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
  // Both texts run from year to second, so comparing them as text compares the times. SQLite's
  // DateTime('now') is UTC, so a stamp in a local time ahead of UTC would fail.
  EXPECT_EQ(query_one("SELECT DateTime('now') >= ?", {stamp}), Value{std::int64_t{1}});
  update_node_quality(id, false);
  EXPECT_EQ(node_row(id)[2], Value{stamp});
  // An unknown id changes no row: the sum stays at the 3 ratings given to the one node.
  update_node_quality(999, true);
  EXPECT_EQ(query_one("SELECT SUM(connection_tries) FROM node"), Value{std::int64_t{3}});
}

TEST_F(NodesTest, OwnAddressRecordedForANode) {
  const std::int64_t id = add_node("10.0.0.1", "1", "peer");
  EXPECT_FALSE(is_nodes_our_address_correct(id, "203.0.113.5", 46000));
  update_our_address_for_node(id, "203.0.113.5", 46000);
  EXPECT_EQ(take_output(), "nodeid, ourip ourport " + std::to_string(id) + " 203.0.113.5 46000\n");
  EXPECT_TRUE(is_nodes_our_address_correct(id, "203.0.113.5", 46000));
  EXPECT_TRUE(is_nodes_our_address_correct(id, "203.0.113.5", "46000"));
  EXPECT_FALSE(is_nodes_our_address_correct(id, "203.0.113.5", 46001));
  EXPECT_FALSE(is_nodes_our_address_correct(999, "203.0.113.5", 46000));

  // The line is printed for an unknown id too, so it doesn't show that anything was stored.
  update_our_address_for_node(999, "203.0.113.5", 1);
  EXPECT_EQ(take_output(), "nodeid, ourip ourport 999 203.0.113.5 1\n");

  update_node_address(id, "127.0.0.1", 46000);
  EXPECT_EQ(get_node_data(id), (NodeData{"127.0.0.1", "46000", "peer"}));
  EXPECT_EQ(take_output(), "");
}

#ifndef _WIN32
// POSIX only: forks the registering processes.
TEST_F(NodesTest, EightProcessesRegisteringOneKeyLeaveOneRow) {
  // The addresses differ and only the key is shared, so a single row is assured only if looking
  // for the key and inserting it happen as one step; otherwise several processes could find it
  // absent and each add a row.
  ASSERT_TRUE(testing::run_in_processes(
      8, [](int i) { insert_node("10.0.0." + std::to_string(i + 1), 46001, "contended-key"); }));
  EXPECT_EQ(count_rows("node"), 1);
}
#endif

#ifndef _WIN32
// POSIX only: forks the rating processes.
TEST_F(NodesTest, ConcurrentRatingsOfOneNodeLoseNoCount) {
  constexpr int kProcesses = 8;
  constexpr int kRatingsEach = 25;
  const std::int64_t id = add_node("10.0.0.1", "1", "busy");
  ASSERT_TRUE(testing::run_in_processes(kProcesses, [id](int i) {
    // Even and odd processes start on opposite outcomes: four give 12 fails and four give 13, so
    // 48 + 52 makes 100 fails in 200 ratings. A read followed by a separate write could lose
    // counts and end below that.
    for (int r = 0; r < kRatingsEach; ++r) update_node_quality(id, (i + r) % 2 == 0);
  }));
  const Row counters = node_row(id);
  EXPECT_EQ(counters[0], Value{std::int64_t{kProcesses * kRatingsEach}});
  EXPECT_EQ(counters[1], Value{std::int64_t{kProcesses * kRatingsEach / 2}});
}
#endif

}  // namespace
}  // namespace karvelt::store
