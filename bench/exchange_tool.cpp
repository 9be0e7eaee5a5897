// One step of an exchange per run, for side-by-side timing and peak-RSS measurement against
// standard tools (bench/compare_exchange.sh, bench/compare_network.sh):
//   exchange_tool init <node dir> <port>                  a node with a key pair and room for
//                                                          large copies (not timed)
//   exchange_tool publish <node dir> <name> <file>        publish_file (not timed)
//   exchange_tool receive <holder dir> <owner dir> <name> the owner's item file taken in durably
//                                                          as a held copy at the holder
//   exchange_tool drop <holder dir> <owner dir> <name>    the held copy dropped again
//   exchange_tool restore <node dir> <name> <copy>        the item file restored from a copy,
//                                                          verified
//   exchange_tool place-many <owner dir> <holder dir> <n> n small items published, held and
//                                                          recorded as fingers (not timed)
//   exchange_tool converse <node dir> <host> <port> <n>  n conversations in a row with the node
//                                                          listening there: dial, handshake,
//                                                          introductions and proofs, the other
//                                                          node recorded, the connection ended
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/exchange/peer_network.h"
#include "karvelt/exchange/restore.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"

namespace {

using namespace karvelt;
namespace fs = std::filesystem;

void enter(const fs::path& dir) {
  store::set_module_path(dir);
  fs::current_path(dir);
}

void init(const fs::path& dir, std::int64_t port) {
  enter(dir);
  store::create_software_database();
  const crypto::RsaKeyPair pair = crypto::generate_rsa_keypair(2048);
  store::set_rsa_hex_keys(crypto::private_key_text(pair.private_key.get()),
                          crypto::public_key_text(pair.public_key.get()));
  store::set_configuration_value("ip", std::string("127.0.0.1"));
  store::set_configuration_value("port", port);
  // Limits that let in a copy of several GiB, so that the measured item always fits.
  store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{16} << 20);
  store::set_configuration_value("max_storage_space_other_mb", std::int64_t{64} << 10);
}

void publish_item(const fs::path& dir, const std::string& name, const fs::path& file) {
  const fs::path source = fs::absolute(file);
  enter(dir);
  if (publish::publish_file(name, source.parent_path().string(), source.filename().string()) !=
      publish::PublishResult::kPublished) {
    throw std::runtime_error("cannot publish " + name);
  }
}

// The owner's copy of `name` taken in at the holder; the owner's key, for the finger.
std::string receive(const fs::path& holder, const fs::path& owner, const std::string& name) {
  enter(owner);
  std::optional<exchange::Offer> offer = exchange::Offer::open(name);
  if (!offer) throw std::runtime_error("no item " + name);
  const exchange::CopyInfo info = offer->info();
  enter(holder);
  exchange::receive_held_copy(info, *offer);
  return info.owner_key;
}

void drop(const fs::path& holder, const fs::path& owner, const std::string& name) {
  enter(owner);
  const std::string key = store::get_rsa_hex_keys()->pubkey;
  enter(holder);
  if (!exchange::drop_held_copy(key, name)) throw std::runtime_error("nothing held");
}

void restore(const fs::path& dir, const std::string& name, const fs::path& copy) {
  const fs::path file = fs::absolute(copy);
  enter(dir);
  std::optional<exchange::CopyFileSource> source = exchange::CopyFileSource::open(file);
  if (!source || exchange::restore_item_file(name, *source) != exchange::RestoreResult::kRestored) {
    throw std::runtime_error("not restored");
  }
}

void place_many(const fs::path& owner, const fs::path& holder, int count) {
  enter(holder);
  const std::string holder_key = store::get_rsa_hex_keys()->pubkey;
  const std::string port = store::setting_text(*store::get_configuration_value("port"));
  for (int i = 0; i < count; ++i) {
    const std::string name = "small" + std::to_string(i);
    const fs::path source = owner / ("source-" + name);
    std::ofstream(source) << "small item " << i << std::string(200, 'x');
    publish_item(owner, name, source);
    fs::remove(source);
    receive(holder, owner, name);
    enter(owner);
    exchange::record_placement({"127.0.0.1", port, holder_key}, name, 1);
  }
}

void converse(const fs::path& dir, const std::string& host, const std::string& port, int count) {
  enter(dir);
  // The first conversation meets the node; every later one dials it with its key pinned, as a
  // known node is dialled.
  std::optional<std::string> pinned;
  for (int i = 0; i < count; ++i) {
    pinned =
        exchange::converse_with_node(host, port, pinned, [](exchange::PeerSession&) {}).node.key;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::ostringstream discard;
  karvelt::util::set_console(&discard);
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "init" && argc == 4) {
      init(fs::absolute(argv[2]), std::stoll(argv[3]));
    } else if (mode == "publish" && argc == 5) {
      publish_item(fs::absolute(argv[2]), argv[3], argv[4]);
    } else if (mode == "receive" && argc == 5) {
      receive(fs::absolute(argv[2]), fs::absolute(argv[3]), argv[4]);
    } else if (mode == "drop" && argc == 5) {
      drop(fs::absolute(argv[2]), fs::absolute(argv[3]), argv[4]);
    } else if (mode == "restore" && argc == 5) {
      restore(fs::absolute(argv[2]), argv[3], argv[4]);
    } else if (mode == "place-many" && argc == 5) {
      place_many(fs::absolute(argv[2]), fs::absolute(argv[3]), std::stoi(argv[4]));
    } else if (mode == "converse" && argc == 6) {
      converse(fs::absolute(argv[2]), argv[3], argv[4], std::stoi(argv[5]));
    } else {
      std::cerr << "usage: see the head of bench/exchange_tool.cpp\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "exchange_tool: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
