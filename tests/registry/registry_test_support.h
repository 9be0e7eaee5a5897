// Test helpers for address registry files: a node with a database, a key pair
// and a "trans" folder, and raw access to a registry file's rows.
#ifndef KARVELT_TESTS_REGISTRY_REGISTRY_TEST_SUPPORT_H_
#define KARVELT_TESTS_REGISTRY_REGISTRY_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "karvelt/store/address_map.h"
#include "tests/support/registry_node.h"

namespace karvelt::testing {

// One row of a registry table as stored.
struct RegistryRow {
  std::int64_t id = 0;
  std::string pubkey;
  std::string ip;
  std::string port;

  friend bool operator==(const RegistryRow&, const RegistryRow&) = default;
};

class AddressRegistryTest : public RegistryTest {
 protected:
  void SetUp() override;

  // Adds a node and a finger of item `dataid` on it.
  static void add_holder(std::int64_t dataid, std::string_view ip, std::string_view port,
                         std::string_view pubkey);
};

// The rows of `table` in `file`, ascending id, read without the library's checks.
std::vector<RegistryRow> registry_rows(const std::filesystem::path& file, std::string_view table);

// Runs the statements on `file` (created when missing), outside the library's checks.
void run_sql(const std::filesystem::path& file, const std::vector<std::string>& statements);

// A map from (pubkey, ip, port) triples.
store::AddressMap address_map(
    const std::vector<std::tuple<std::string, std::string, std::string>>& entries);

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_REGISTRY_REGISTRY_TEST_SUPPORT_H_
