// Test fixture for the registries: a node directory with a fresh node database
// and a stored identity key pair, plus a helper that runs work in several
// processes at once.
#ifndef KARVELT_TESTS_SUPPORT_REGISTRY_NODE_H_
#define KARVELT_TESTS_SUPPORT_REGISTRY_NODE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/node_dir.h"

namespace karvelt::testing {

// The stored identity's public-key text (the registries compare key texts only).
inline constexpr std::string_view kOwnPubkey = "own-public-key-text";

class RegistryTest : public NodeDirTest {
 protected:
  void SetUp() override;

  // Inserts an owned item row and returns its id.
  static std::int64_t add_owned(std::string_view name, std::string_view pubkey = kOwnPubkey,
                                std::string_view key = "aes-key-text");
  // Inserts a node row without the registration tests and returns its id.
  static std::int64_t add_node(std::string_view ip, std::string_view port, std::string_view pubkey);
  // The number of rows of `table`.
  static std::int64_t count_rows(std::string_view table);
};

#ifndef _WIN32
// Forks `processes` children that wait for one common start and then run
// `work(index)`; true when every child ended with status 0 (a child whose work
// throws ends with 1).
bool run_in_processes(int processes, const std::function<void(int)>& work);
#endif

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_REGISTRY_NODE_H_
