/*
 * Turns a directory into a node with a newly created database, either as a test's own folder or as
 * a second node.
 */
#include "tests/support/fresh_node_database.h"

#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/error.h"

namespace karvelt::testing {

void FreshNodeDatabaseTest::SetUp() {
  NodeDirTest::SetUp();
  store::create_software_database();
  // Drops what the creation printed, so that a test's first take holds only its own output.
  take_output();
}

// `folder` must be absolute: it is used again after the working directory has moved into it.
// Neither directory setting is put back.
void make_other_node(const std::filesystem::path& folder, const HexKeyFixture& key,
                     std::int64_t port, const std::string& item, const std::string& bytes) {
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  store::set_module_path(folder);
  store::create_software_database();
  store::set_rsa_hex_keys(key.privkey, key.pubkey);
  store::set_configuration_value("port", port);
  write_text(folder / "source of the other node", bytes);
  if (!publish::insert_our_data(item, "", "source of the other node", key.pubkey)) {
    throw Error("the other node cannot publish " + item);
  }
}

}  // namespace karvelt::testing
