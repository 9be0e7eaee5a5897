/*
 * Creates the database after the base fixture has prepared the node directory.
 */
#include "tests/support/fresh_node_database.h"

#include "karvelt/store/generate_database.h"

namespace karvelt::testing {

void FreshNodeDatabaseTest::SetUp() {
  NodeDirTest::SetUp();
  store::create_software_database();
  take_output();
}

}  // namespace karvelt::testing
