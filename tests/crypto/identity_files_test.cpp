// The identity key files against the stored pair: what the health check is told.
#include "karvelt/crypto/identity_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::crypto {
namespace {

using testing::write_text;

class IdentityFilesTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    restore();
  }

  // The node's pair stored once and its key files holding it.
  void restore() {
    store::update("DELETE FROM rsa");
    store::set_rsa_hex_keys(own_.privkey, own_.pubkey);
    write_text("secret_key", own_.privkey);
    write_text("public_key", own_.pubkey);
    take_output();
  }

  const testing::HexKeyFixture own_ = testing::test_key_pair(2048);
  const testing::HexKeyFixture other_ = testing::test_key_pair(4096);
};

TEST_F(IdentityFilesTest, ProblemsNameTheStoredPairAndEachKeyFile) {
  const std::string foreign =
      "the key file public_key does not belong to the stored identity "
      "key pair";
  struct Case {
    std::string_view what;
    std::function<void()> damage;
    // Each problem whole, or its start when it ends in ": ".
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"intact", [] {}, {}},
      {"no pair stored",
       [] { store::update("DELETE FROM rsa"); },
       {"no identity key pair is stored: run karvelt-setup"}},
      {"a stored pair that does not import",
       [] { store::update("UPDATE rsa SET privkey = 'zz'"); },
       {"the stored key pair does not import: "}},
      {"stored halves of two pairs",
       [&] { store::update("UPDATE rsa SET pubkey = ?", {other_.pubkey}); },
       {"the stored private and public keys belong to different pairs",
        "the key file secret_key does not belong to the stored identity key pair", foreign}},
      {"secret_key missing",
       [] { std::filesystem::remove("secret_key"); },
       {"the key file secret_key is missing: copy it back from your backup"}},
      {"no key in secret_key",
       [] { write_text("secret_key", "zz"); },
       {"secret_key holds no private key: "}},
      {"a private key in public_key",
       [&] { write_text("public_key", own_.privkey); },
       {"public_key holds no public key: "}},
      {"public_key of another pair", [&] { write_text("public_key", other_.pubkey); }, {foreign}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    const std::vector<std::string> problems = identity_problems();
    ASSERT_EQ(problems.size(), c.want.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (c.want[i].ends_with(": ")) {
        EXPECT_TRUE(problems[i].starts_with(c.want[i])) << problems[i];
      } else {
        EXPECT_EQ(problems[i], c.want[i]);
      }
    }
    restore();
  }
}

}  // namespace
}  // namespace karvelt::crypto
