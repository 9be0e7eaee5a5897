// Registry files may come from other nodes, and a refresh rewrites and
// republishes whatever lies at the registry file's path: the input bytes are
// written as both registry files of an owned item, then the item is refreshed.
// Properties: the refresh returns or throws, never crashes, and ends within a
// time bound however much work the file asks of the engine (triggers, views,
// huge joins); when it returns, both files list exactly the current holders,
// so nothing the file held (a trigger's rows) is ever republished.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "karvelt/registry/address_registry.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

namespace fs = std::filesystem;

// Far above what the step budget allows (a fraction of a second), far below a
// hang: a refresh over any file ends well within it, even under the sanitizers.
constexpr std::chrono::seconds kTimeBound{10};

// One node folder for the whole run, also the working directory (registry
// paths are taken from it), with one owned item "doc". In memory where the
// system offers it, since every commit waits for its flushes.
struct Node {
  fs::path folder;
  std::int64_t item = 0;
};

const Node& node() {
  static const Node* const made = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "karvelt-fuzz-XXXXXX").string();
    karvelt::fuzz::check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    static std::ostringstream quiet;
    karvelt::util::set_console(&quiet);
    karvelt::store::set_module_path(pattern);
    fs::current_path(pattern);
    karvelt::store::create_software_database();
    karvelt::store::set_rsa_hex_keys("own-private-key-text", "own-public-key-text");
    karvelt::store::insert(
        "INSERT INTO data_owned (name, address_translation_file, key) VALUES ('doc', '0', ?)",
        {std::string(64, '0')});
    fs::create_directory(karvelt::registry::get_translation_folder());
    std::atexit([] { fs::remove_all(node().folder); });
    return new Node{pattern, *karvelt::store::get_link_dataid_by_name("doc")};
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using karvelt::fuzz::check;
  using namespace karvelt::registry;
  const Node& n = node();
  // The console buffer would grow with every input.
  static std::ostringstream quiet;
  quiet.str("");
  karvelt::util::set_console(&quiet);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& file : {get_trans_file_path("doc"), get_sub_file_path("doc")}) {
    fs::remove(file + "-journal");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  const auto started = std::chrono::steady_clock::now();
  bool refreshed = false;
  try {
    refresh_data_addresses(n.item);
    refreshed = true;
  } catch (const std::exception&) {
    // Refusing the file is the expected answer to most inputs.
  }
  check(std::chrono::steady_clock::now() - started < kTimeBound, "a refresh ran past its bound");
  if (refreshed) {
    const karvelt::store::AddressMap holders = get_all_addresses("doc");
    check(load_addresses(get_trans_file_path("doc")) == holders,
          "the translation file does not list the holders");
    check(load_addresses(get_sub_file_path("doc")) == holders,
          "the substitution file does not list the holders");
    check(load_addresses(get_trans_file_path("doc"), true) == get_all_addresses("doc_sub"),
          "the translation file lists others than the substitution item's holders");
  }
  return 0;
}
