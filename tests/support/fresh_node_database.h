// Test fixture: a fresh node directory holding a just-created node database
// (schema and default settings, no key pair), with the console captured and
// the creation's lines already taken.
#ifndef KARVELT_TESTS_SUPPORT_FRESH_NODE_DATABASE_H_
#define KARVELT_TESTS_SUPPORT_FRESH_NODE_DATABASE_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/node_dir.h"
#include "tests/support/test_keys.h"

namespace karvelt::testing {

// Makes `folder` a second node of its own in this process (a forked child's): module and working
// directory, a fresh database with `key` and the `port` setting, and the item `item` published
// from `bytes`. Throws Error when the publication fails.
void make_other_node(const std::filesystem::path& folder, const HexKeyFixture& key,
                     std::int64_t port, const std::string& item, const std::string& bytes);

class FreshNodeDatabaseTest : public NodeDirTest {
 protected:
  void SetUp() override;
};

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_FRESH_NODE_DATABASE_H_
