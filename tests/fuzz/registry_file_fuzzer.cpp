// Registry files come from other nodes: the input bytes are written as a
// registry file in a fresh folder, then every reader and the companion copy
// (into a fresh target database) runs over it. Properties: each one returns or
// throws an exception, never crashes; the file's bytes are unchanged and no
// other file is left beside it; both readers of the companion table agree.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "karvelt/registry/address_registry.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using karvelt::store::AddressMap;

// One node folder for the whole run: the companion copy needs a node database.
// Kept in memory where the system offers it, since every SQLite commit waits
// for its flushes.
// The path is never destroyed, so the exit handler that removes the folder
// still finds it after the statics are gone.
const fs::path& node_folder() {
  static const fs::path* const folder = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "karvelt-fuzz-XXXXXX").string();
    karvelt::fuzz::check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    static std::ostringstream quiet;
    karvelt::util::set_console(&quiet);
    karvelt::store::set_module_path(pattern);
    karvelt::store::create_software_database();
    std::atexit([] { fs::remove_all(node_folder()); });
    return new fs::path(pattern);
  }();
  return *folder;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void make_target(const fs::path& file) {
  auto connection = karvelt::store::Connection::open(file);
  karvelt::fuzz::check(connection.has_value(), "target database not created");
  connection->execute("CREATE TABLE address_list (rsa_pub CHAR, ip CHAR, port CHAR)");
  connection->execute("INSERT INTO address_list VALUES ('old', '9.9.9.9', '9')");
  connection->commit();
}

template <typename Read>
std::optional<AddressMap> try_read(Read read) {
  try {
    return read();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using karvelt::fuzz::check;
  using karvelt::registry::get_other_addresses_from_tr_sub_file;
  using karvelt::registry::load_addresses;
  const fs::path folder = node_folder() / "case";
  fs::remove_all(folder);
  fs::create_directory(folder);
  const fs::path registry = folder / "x.atf";
  const fs::path target = folder / "kvt.db";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(registry, std::ios::binary) << bytes;
  make_target(target);

  try_read([&] { return load_addresses(registry); });
  const auto other = try_read([&] { return load_addresses(registry, true); });
  const auto companion = try_read([&] { return get_other_addresses_from_tr_sub_file(registry); });
  check(other == companion, "the readers of the companion table disagree");
  try {
    karvelt::registry::update_tr_sub_kvt_addresses(target, registry);
  } catch (const std::exception&) {
    // Refusing the file is the expected answer to most inputs.
  }
  check(read_bytes(registry) == bytes, "reading changed the registry file");
  check(files_in(folder) == 2, "a file was left beside the registry file");
  return 0;
}
