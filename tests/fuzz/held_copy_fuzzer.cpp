// A peer chooses everything a holder is told about a copy and every byte of it. The input is
// read as: one byte of choices (bits 0-1: the owner key is the peer's, this node's own, another
// valid key's or the input's next 64 bytes as text; bit 2: the true digest is declared, bit 3:
// a false one), the version and the declared size as 8 bytes each (little-endian), one byte of
// name length, the name, and the rest as the copy's bytes. Before each input the node holds
// version 3 of "doc" for the peer and shared data 2 KiB short of its 1 MiB limit, beyond the
// charge of the held copy and of one more.
// Properties: nothing is ever written outside data/<n>/ (n a folder number), nothing into
// data/local/; the shared total never passes the limit; a taken copy is exactly the bytes sent,
// under its name in its owner's folder, with the version sent recorded and newer than the one
// held before; a refused one changes no held copy.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "karvelt/crypto/digest.h"
#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/database_query_storage.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/store/placement.h"
#include "karvelt/util/console.h"
#include "karvelt/util/hex_internal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using karvelt::fuzz::check;

constexpr std::int64_t kLimit = std::int64_t{1} << 20;
const std::string kHeld(100, 'h');

struct Node {
  fs::path folder;
  std::string own;
  std::string peer;
  std::string other;
};

std::string public_text(int bits) {
  const karvelt::crypto::RsaKeyPair pair = karvelt::crypto::generate_rsa_keypair(bits);
  return karvelt::crypto::public_key_text(pair.public_key.get());
}

std::string sha256_of(const std::string& bytes) {
  karvelt::crypto::Sha256 sha256;
  sha256.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return karvelt::util::to_hex(sha256.finish());
}

std::span<const std::uint8_t> span_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// One node folder for the whole run, also the working directory, in memory where the system
// offers it.
const Node& node() {
  static const Node* const made = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "karvelt-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    static std::ostringstream quiet;
    karvelt::util::set_console(&quiet);
    karvelt::store::set_module_path(pattern);
    fs::current_path(pattern);
    karvelt::store::create_software_database();
    const karvelt::crypto::RsaKeyPair own = karvelt::crypto::generate_rsa_keypair(1024);
    karvelt::store::set_rsa_hex_keys(karvelt::crypto::private_key_text(own.private_key.get()),
                                     karvelt::crypto::public_key_text(own.public_key.get()));
    karvelt::store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{64});
    karvelt::store::set_configuration_value("max_storage_space_other_mb", std::int64_t{1});
    std::atexit([] { fs::remove_all(node().folder); });
    return new Node{pattern, karvelt::crypto::public_key_text(own.public_key.get()),
                    public_text(1024), public_text(1024)};
  }();
  return *made;
}

// Empties the shared data and holds version 3 of "doc" for the peer, 2 KiB under the limit
// beyond the charges of two held copies.
void reset(const Node& n) {
  fs::create_directories(n.folder / "data");
  for (const auto& entry : fs::directory_iterator(n.folder / "data")) {
    if (entry.path().filename() != ".shared.lock") fs::remove_all(entry.path());
  }
  karvelt::store::update("DELETE FROM data_shared");
  fs::create_directories(n.folder / "data" / "filler");
  std::ofstream(n.folder / "data" / "filler" / "bytes", std::ios::binary)
      << std::string(kLimit - 2048 - kHeld.size() - 2 * karvelt::exchange::kHeldCopyCharge, 'f');
  karvelt::util::SpanSource source(span_of(kHeld));
  karvelt::exchange::receive_held_copy({n.peer, "doc", 3, 0, 100, std::nullopt}, source);
}

// Every file of the node folder is the database, the lock, the filler, or lies in data/<n>/.
void check_files_in_place(const Node& n) {
  for (const auto& entry : fs::recursive_directory_iterator(n.folder)) {
    if (entry.is_directory()) continue;
    const fs::path relative = entry.path().lexically_relative(n.folder);
    const std::string text = relative.generic_string();
    if (text.starts_with("karvelt.db") || text == "data/.shared.lock" ||
        text == "data/filler/bytes") {
      continue;
    }
    auto part = relative.begin();
    check(*part == "data", "a file outside data/");
    const std::string folder = (++part)->string();
    check(!folder.empty() && folder.find_first_not_of("0123456789") == std::string::npos &&
              folder[0] != '0',
          "a file outside the numbered folders");
    check(++part != relative.end() && std::next(part) == relative.end(),
          "a file below an owner folder's own level");
  }
}

std::int64_t read_int64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return static_cast<std::int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelt::exchange;
  const Node& n = node();
  if (size < 17) return 0;
  static std::ostringstream quiet;
  quiet.str("");
  karvelt::util::set_console(&quiet);
  reset(n);

  const std::uint8_t choices = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 17, size - 17);
  CopyInfo info;
  info.version = read_int64(data + 1);
  info.size = read_int64(data + 9);
  const std::string keys[] = {n.peer, n.own, n.other};
  if ((choices & 3) < 3) {
    info.owner_key = keys[choices & 3];
  } else {
    info.owner_key = rest.substr(0, 64);
    rest.erase(0, info.owner_key.size());
  }
  const std::size_t name_length = rest.empty() ? 0 : static_cast<std::uint8_t>(rest[0]);
  info.name = rest.substr(rest.empty() ? 0 : 1, name_length);
  const std::string bytes = rest.substr(std::min(rest.size(), 1 + name_length));
  info.iv = info.version;
  if (choices & 4) info.sha256 = sha256_of(bytes);
  if (choices & 8) info.sha256 = std::string(64, 'e');

  bool taken = false;
  try {
    karvelt::util::SpanSource source(span_of(bytes));
    const fs::path placed = receive_held_copy(info, source);
    taken = true;
    std::ifstream in(placed, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(kept == bytes, "the copy kept differs from the bytes sent");
    check(placed.parent_path().parent_path() == n.folder / "data", "placed outside data/<n>/");
    const auto row = karvelt::store::get_shared_copy(info.name, info.owner_key);
    check(row && row->data_version == info.version && row->iv == info.iv, "row not recorded");
  } catch (const HeldCopyRefused&) {
  }
  const auto held = karvelt::store::get_shared_copy("doc", n.peer);
  check(held.has_value(), "the held copy's row is gone");
  const bool replaced = taken && info.name == "doc" && info.owner_key == n.peer;
  check(held->data_version == (replaced ? info.version : 3), "the held version changed");
  check(!replaced || info.version > 3, "a held copy was rolled back");
  check(karvelt::store::get_shared_files_size() <= kLimit, "shared data past its limit");
  check_files_in_place(n);
  return 0;
}
