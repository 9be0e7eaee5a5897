/*
 * Replaces the recorded digest of each owned version that has a tree with the plain SHA-256 of its
 * whole file, then drops the tree table, all in one transaction.
 */
#include "tests/support/records_before_trees.h"

#include <fstream>
#include <iterator>
#include <string>

#include "karvelt/crypto/digest.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::testing {

void record_versions_as_before_trees() {
  store::Connection db = store::open_node_database();
  store::WriteTransaction transaction(db);
  for (const store::OwnedVersion& version : store::get_owned_versions()) {
    // A version without a tree keeps its record as it is.
    if (!version.tree) continue;
    std::ifstream in(store::ItemFiles(version.name).item_file(), std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    crypto::Sha256 sha256;
    sha256.update(file);
    // Only the hash is computed anew; length and prefix are carried over from the tree.
    store::record_item_digest(db, version.id, version.iv,
                              {util::to_hex(sha256.finish()), version.tree->length},
                              version.tree->prefix);
  }
  db.execute("DROP TABLE IF EXISTS item_tree");
  transaction.commit();
}

}  // namespace karvelt::testing
