/*
 * Checks that an RSA keypair is stored and read back as plain text, with the newest pair returned
 * when there are several.
 */
#include "karvelt/store/database_query_keys.h"

#include "karvelt/store/database_connection.h"
#include "tests/support/fresh_node_database.h"

namespace karvelt::store {
namespace {

class KeysTest : public testing::FreshNodeDatabaseTest {};

TEST_F(KeysTest, EmptyTableGivesNothingSilently) {
  EXPECT_EQ(get_rsa_hex_keys(), std::nullopt);
  EXPECT_EQ(take_output(), "");
}

TEST_F(KeysTest, StoredTextsComeBackUnchangedNewestFirst) {
  set_rsa_hex_keys("prv1", "pub1");
  EXPECT_EQ(take_output(), "Pubkey= pub1\n");
  const auto first = get_rsa_hex_keys();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->privkey, "prv1");
  EXPECT_EQ(first->pubkey, "pub1");
  EXPECT_EQ(take_output(), "");

  // Storing again adds a pair instead of replacing the first, and the trailing line breaks must
  // survive the round trip.
  set_rsa_hex_keys("prv2\n", "pub2\n");
  take_output();
  const auto newest = get_rsa_hex_keys();
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->privkey, "prv2\n");
  EXPECT_EQ(newest->pubkey, "pub2\n");
  EXPECT_EQ(take_output(),
            "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...\n");
}

TEST_F(KeysTest, PubkeyLineComesBeforeAFailedWrite) {
  update("DROP TABLE rsa");
  // With the table gone the write throws, yet the public key was already printed: that line is no
  // proof of storage.
  EXPECT_THROW(set_rsa_hex_keys("prv", "pub"), DatabaseError);
  EXPECT_EQ(take_output(), "Pubkey= pub\n");
}

}  // namespace
}  // namespace karvelt::store
