// Holding proofs over the tree between a holder's copy and its owner's record: audits that never
// run out and need no local item file, and a damaged copy found out.
#include "karvelt/exchange/held_proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/integrity/tree_proof.h"
#include "karvelt/publish/holding_proof.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/hex_internal.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The node publishes "doc" and holds a copy of it as a peer's: both sides of an audit in one
// node database, the owner's record and the holder's copy with its tree.
class HeldProofTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    const testing::HexKeyFixture own = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(own.privkey, own.pubkey);
    peer_ = testing::test_key_pair(4096).pubkey;
    store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{1024});
    std::string data(5 * 16384 + 700, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 300);
    write_text("source", data);
    ASSERT_TRUE(publish::insert_our_data("doc", "", "source", own.pubkey));
    std::optional<Offer> offer = Offer::open("doc");
    CopyInfo info = offer->info();
    info.owner_key = peer_;
    held_ = receive_held_copy(info, *offer);
    take_output();
  }

  // `count` audits of the held copy, one after another, all rated together: whether each passed.
  std::vector<bool> audit(int count) {
    const store::OwnedVersion version = *store::get_owned_version("doc");
    store::Connection connection = store::open_node_database();
    std::vector<publish::HoldingAnswer> answers;
    for (int i = 0; i < count; ++i) {
      const std::optional<publish::TreeChallenge> challenge = publish::make_tree_challenge(version);
      const std::optional<Bytes> proof = answer_tree_challenge(
          connection, peer_, "doc", util::to_hex(challenge->nonce), challenge->pieces);
      answers.push_back({0, {}, std::nullopt, challenge, proof.value_or(Bytes{})});
    }
    return publish::check_holding_answers(answers);
  }

  std::string peer_;
  fs::path held_;
};

TEST_F(HeldProofTest, FiveHundredAuditsInARowPassAlsoWithoutTheOwnersItemFile) {
  EXPECT_EQ(audit(500), std::vector<bool>(500, true));
  fs::remove("data/local/doc.aes");
  EXPECT_EQ(audit(500), std::vector<bool>(500, true));
}

// Six pieces, one damaged, 16 per audit: an audit misses it with a chance of (5/6)^16, 5%; ten in
// a row with a chance below 10^-12.
TEST_F(HeldProofTest, ACopyWithOneFlippedByteFailsWithinTheDocumentedNumberOfAudits) {
  EXPECT_EQ(publish::audit_pieces(), 16);
  std::string copy = read_text(held_);
  copy[2 * 16384 + 5] = static_cast<char>(copy[2 * 16384 + 5] ^ 1);
  write_text(held_, copy);
  const std::vector<bool> passed = audit(10);
  EXPECT_NE(std::find(passed.begin(), passed.end(), false), passed.end());
}

// What the holder answers nothing to: a malformed challenge, another name or owner, a copy
// without a tree of its version beside it.
TEST_F(HeldProofTest, NoProofWithoutACopyAndItsTree) {
  store::Connection connection = store::open_node_database();
  const std::string nonce(64, 'a');
  struct Case {
    std::string what;
    std::string owner;
    std::string name;
    std::string nonce;
    std::int64_t pieces;
  };
  const std::vector<Case> cases = {
      {"another name", peer_, "other", nonce, 16},
      {"another owner", "ab", "doc", nonce, 16},
      {"a nonce that is no hex", peer_, "doc", std::string(64, 'x'), 16},
      {"a nonce too short", peer_, "doc", std::string(62, 'a'), 16},
      {"no pieces", peer_, "doc", nonce, 0},
      {"more pieces than a proof holds", peer_, "doc", nonce, integrity::kMaxProofPieces + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer_tree_challenge(connection, c.owner, c.name, c.nonce, c.pieces), std::nullopt);
  }
  EXPECT_TRUE(answer_tree_challenge(connection, peer_, "doc", nonce, integrity::kMaxProofPieces));
  // A tree of another version (left by a kill) or none at all.
  const fs::path tree = held_.parent_path() / ".trees" / "doc.aes";
  std::string other = read_text(tree);
  other[15] = static_cast<char>(other[15] ^ 1);
  write_text(tree, other);
  EXPECT_EQ(answer_tree_challenge(connection, peer_, "doc", nonce, 16), std::nullopt);
  fs::remove(tree);
  EXPECT_EQ(answer_tree_challenge(connection, peer_, "doc", nonce, 16), std::nullopt);
}

}  // namespace
}  // namespace karvelt::exchange
