// Test fixture: a fresh node directory holding a just-created node database
// (schema and default settings, no key pair), with the console captured and
// the creation's lines already taken.
#ifndef KARVELT_TESTS_SUPPORT_FRESH_NODE_DATABASE_H_
#define KARVELT_TESTS_SUPPORT_FRESH_NODE_DATABASE_H_

#include "tests/support/node_dir.h"

namespace karvelt::testing {

class FreshNodeDatabaseTest : public NodeDirTest {
 protected:
  void SetUp() override;
};

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_FRESH_NODE_DATABASE_H_
