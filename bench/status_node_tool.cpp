// Makes a node for bench/compare_status.sh: `status_node_tool <node dir> <items>` creates the
// node database in that folder with <items> owned items, 10 fingers each over 100 nodes (the
// first at an older version, so the counts have versions to tell apart), and a 1,000-byte item
// file per item. No identity key pair: the operator command's status and check run without one.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"

namespace {

using namespace karvelt;

constexpr std::int64_t kFingersPerItem = 10;
constexpr std::int64_t kNodes = 100;

void fill(std::int64_t items) {
  store::Connection connection = store::open_node_database();
  for (std::int64_t n = 1; n <= kNodes; ++n) {
    connection.execute("INSERT INTO node (ip, port, pubkey, connection_tries) VALUES (?, ?, ?, ?)",
                       {"10.0.1." + std::to_string(n), std::to_string(4000 + n),
                        "key-" + std::to_string(n), n % 3});
  }
  for (std::int64_t item = 1; item <= items; ++item) {
    const std::string name = "item-" + std::to_string(item);
    // Every seventh item wants more fingers than it has, so check lists some.
    connection.execute(
        "INSERT INTO data_owned (name, originalfilename, key, data_version, wanted_fingers) "
        "VALUES (?, ?, 'k', 2, ?)",
        {name, name + ".txt", std::int64_t{item % 7 == 0 ? 12 : 9}});
    for (std::int64_t i = 0; i < kFingersPerItem; ++i) {
      connection.execute("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)",
                         {1 + (item * 10 + i) % kNodes, item, std::int64_t{i == 0 ? 1 : 2}});
    }
  }
  connection.commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: status_node_tool <node dir> <items>\n";
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::absolute(argv[1]);
  const std::int64_t items = std::stoll(argv[2]);
  std::filesystem::create_directories(dir / "data" / "local");
  store::set_module_path(dir);
  std::filesystem::current_path(dir);
  std::ostringstream ignored;
  util::set_console(&ignored);
  store::create_software_database();
  fill(items);
  util::set_console(nullptr);
  for (std::int64_t item = 1; item <= items; ++item) {
    std::ofstream(dir / "data" / "local" / ("item-" + std::to_string(item) + ".aes"))
        << std::string(1000, 'x');
  }
  return EXIT_SUCCESS;
}
