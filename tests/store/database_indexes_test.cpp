/*
 * Checks that a new database carries the five named indexes, that a dropped one is restored, and
 * that SQLite's planner really picks one for counting fingers.
 */
#include "karvelt/store/database_indexes.h"

#include "karvelt/store/database_connection.h"
#include "karvelt/store/generate_database.h"
#include "tests/support/node_dir.h"

namespace karvelt::store {
namespace {

class IndexesTest : public testing::NodeDirTest {
 protected:
  static std::vector<Row> index_names() {
    // Indexes SQLite makes itself for UNIQUE or PRIMARY KEY have a NULL sql column; the filter
    // leaves them out.
    return query_all(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
  }
};

TEST_F(IndexesTest, NewDatabaseHasThemAndAMissingOneIsAdded) {
  create_software_database();
  const std::vector<Row> created = index_names();
  EXPECT_EQ(created, (std::vector<Row>{{"address_dataid"},
                                       {"finger_dataid_version"},
                                       {"finger_nodeid"},
                                       {"folder_pubkey"},
                                       {"node_pubkey"}}));
  update("DROP INDEX finger_nodeid");
  create_missing_indexes();
  // The second call finds nothing missing and must neither fail nor add duplicates.
  create_missing_indexes();
  EXPECT_EQ(index_names(), created);
}

TEST_F(IndexesTest, FingerCountUsesTheIndex) {
  create_software_database();
  const std::vector<Row> plan = query_all(
      "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM finger WHERE dataid = 1 AND data_version = 1");
  ASSERT_FALSE(plan.empty());
  // The last column of a plan row is its readable detail, which names the index used.
  EXPECT_NE(std::get<std::string>(plan.front().back()).find("finger_dataid_version"),
            std::string::npos);
}

}  // namespace
}  // namespace karvelt::store
