// Conversations over the network transport, for side-by-side timing against standard tools
// (bench/compare_network.sh):
//   network_tool converse <node dir> <host> <port> <n>   n conversations in a row with the node
//                                                          listening there: dial, handshake,
//                                                          introductions and proofs, the other
//                                                          node recorded, the connection ended
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "karvelt/exchange/peer_network.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"

namespace {

using namespace karvelt;
namespace fs = std::filesystem;

void converse(const fs::path& dir, const std::string& host, const std::string& port, int count) {
  store::set_module_path(dir);
  fs::current_path(dir);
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
    if (mode == "converse" && argc == 6) {
      converse(fs::absolute(argv[2]), argv[3], argv[4], std::stoi(argv[5]));
    } else {
      std::cerr << "usage: see the head of bench/network_tool.cpp\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "network_tool: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
