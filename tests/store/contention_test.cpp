// Eight processes at once on the counters that rise inside one statement: every rating counts,
// and none of them sees "database is locked" while another commits back to back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_nodes.h"
#include "tests/support/registry_node.h"

namespace karvelt::store {
namespace {

constexpr int kProcesses = 8;
constexpr int kRatingsEach = 1000;

class ContentionTest : public testing::RegistryTest {
 protected:
  void SetUp() override {
    // A memory file system makes commits fast, so writers follow each other closely: the
    // hardest case for a waiting process.
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TEST_TMPDIR", "/dev/shm", 1);
    RegistryTest::SetUp();
  }
};

TEST_F(ContentionTest, EightProcessesRatingOneNodeAndOneFingerLoseNoCount) {
  const std::int64_t node = add_node("10.0.0.1", "1", "busy");
  const std::int64_t item = add_owned("item");
  insert_finger(node, item);
  const std::int64_t finger = std::get<std::int64_t>(*query_one("SELECT MAX(id) FROM finger"));
  ASSERT_TRUE(testing::run_in_processes(kProcesses, [&](int i) {
    for (int r = 0; r < kRatingsEach; ++r) {
      update_node_quality(node, (i + r) % 2 == 0);
      update_finger_quality(node, finger, (i + r) % 4 != 0);
    }
  })) << "a rating failed, for instance with \"database is locked\"";
  constexpr std::int64_t kAll = kProcesses * kRatingsEach;
  EXPECT_EQ(query_all("SELECT connection_tries, connection_fails FROM node WHERE id = ?", {node}),
            (std::vector<Row>{{kAll, kAll / 2}}));
  EXPECT_EQ(
      query_all("SELECT connection_tries, connection_fails FROM finger WHERE id = ?", {finger}),
      (std::vector<Row>{{kAll, kAll / 4}}));
}

}  // namespace
}  // namespace karvelt::store
