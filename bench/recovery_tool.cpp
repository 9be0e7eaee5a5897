// One recovery step per run, for bench/compare_recovery.sh:
//   recovery_tool fill <node dir> <items>      a node with that many items, 3 fingers each over
//                                              100 nodes, digests and a 4096-bit identity (not
//                                              timed)
//   recovery_tool kdf                          one key derivation at the export cost
//   recovery_tool export <node dir> <file>     export_recovery_bundle
//   recovery_tool import <node dir> <file>     import_recovery_bundle (makes the node when missing)
// Each prints "seconds S" for its own work.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "karvelt/crypto/passphrase_seal.h"
#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/recovery/recovery.h"
#include "karvelt/recovery/recovery_internal.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"
#include "karvelt/util/hex_internal.h"

namespace {

using namespace karvelt;

// Export and import share this passphrase, so a bundle written by one run can be opened by a later
// one.
constexpr std::string_view kPassphrase = "benchmark passphrase";

// Makes `dir` the working directory as well as the module path, creating it first when it is
// missing. Relative paths resolve inside the node from then on, so callers make their file
// arguments absolute beforehand.
void enter(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  store::set_module_path(dir);
  std::filesystem::current_path(dir);
}

// Builds the node from random keys and digests, with no item files behind the rows. The database
// has to exist before the identity is stored and the connection opened.
void fill(int items) {
  store::create_software_database();
  const crypto::RsaKeyPair pair = crypto::generate_rsa_keypair(4096);
  store::set_rsa_hex_keys(crypto::private_key_text(pair.private_key.get()),
                          crypto::public_key_text(pair.public_key.get()));
  store::Connection db = store::open_node_database();
  // All the rows below go into one transaction and become permanent together at the commit.
  store::WriteTransaction transaction(db);
  for (int n = 1; n <= 100; ++n) {
    db.execute("INSERT INTO node (ip, port, pubkey) VALUES (?, ?, ?)",
               {"10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256),
                std::string("46000"), util::to_hex(crypto::random_bytes(275))});
  }
  for (int i = 0; i < items; ++i) {
    const std::string name = "item-" + std::to_string(i);
    db.execute(
        "INSERT INTO data_owned (name, originalfilename, key, iv, next_safe_iv, pubkey) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {name, "/home/user/files/" + name + ".bin", util::to_hex(crypto::random_bytes(32)),
         std::int64_t{1000}, std::int64_t{70000}, std::string("3082")});
    // Read before the digest and finger inserts, which could change the last row id.
    const std::int64_t id = db.last_insert_rowid();
    // The 1000 repeats the iv stored in the item's row above.
    store::record_item_digest(db, id, 1000,
                              {util::to_hex(crypto::random_bytes(32)), std::int64_t{1 << 20}},
                              util::to_hex(crypto::random_bytes(8)));
    for (int f = 0; f < 3; ++f) {
      // Spreads fingers round-robin over node ids 1 to 100, assuming the nodes inserted above
      // received those ids. Item 33 gives 99, 100 and 101, hence nodes 100, 1 and 2. Three
      // consecutive values never coincide modulo 100, so an item's fingers name three different
      // nodes.
      db.execute("INSERT INTO finger (nodeid, dataid) VALUES (?, ?)",
                 {std::int64_t{(i * 3 + f) % 100 + 1}, id});
    }
  }
  transaction.commit();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::ostringstream quiet;
  util::set_console(&quiet);
  // Each mode sets this once its own setup is done; the usage and error paths return before it is
  // read.
  std::chrono::steady_clock::time_point started;
  try {
    if (args.size() == 3 && args[0] == "fill") {
      enter(args[1]);
      fill(std::stoi(args[2]));
      // Taken after the filling, so the seconds printed for this mode are close to zero.
      started = std::chrono::steady_clock::now();
    } else if (args.size() == 1 && args[0] == "kdf") {
      const Bytes salt = crypto::random_bytes(16);
      // The salt is drawn before the clock starts, leaving only the derivation in the figure.
      started = std::chrono::steady_clock::now();
      crypto::derive_scrypt_key(kPassphrase, salt, recovery::internal::kExportCost);
    } else if (args.size() == 3 && args[0] == "export") {
      // Resolved before `enter` changes the working directory; otherwise a relative bundle path
      // would point into the node directory.
      const std::filesystem::path file = std::filesystem::absolute(args[2]);
      enter(args[1]);
      started = std::chrono::steady_clock::now();
      const recovery::BundleCounts counts = recovery::export_recovery_bundle(file, kPassphrase);
      std::printf("items %lld fingers %lld nodes %lld\n", static_cast<long long>(counts.items),
                  static_cast<long long>(counts.fingers), static_cast<long long>(counts.nodes));
    } else if (args.size() == 3 && args[0] == "import") {
      const std::filesystem::path file = std::filesystem::absolute(args[2]);
      enter(args[1]);
      started = std::chrono::steady_clock::now();
      const recovery::ImportResult result = recovery::import_recovery_bundle(file, kPassphrase);
      std::printf("added %lld present %lld\n", static_cast<long long>(result.added.items),
                  static_cast<long long>(result.items_present));
    } else {
      std::cerr << "usage: see the head of bench/recovery_tool.cpp\n";
      return 2;
    }
  } catch (const std::exception& error) {
    // A count that `std::stoi` cannot parse also ends here, with status 1 and no seconds line;
    // wrong usage gives 2.
    std::cerr << error.what() << '\n';
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("seconds %.3f\n", seconds);
  return 0;
}
