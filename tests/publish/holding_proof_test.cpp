// Holding proofs: challenges made while an item file is written, answered by a held copy, and a
// finger rated by the answer. Only a true copy of the current version passes.
#include "karvelt/publish/holding_proof.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "karvelt/crypto/digest.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/hex_internal.h"
#include "tests/support/fresh_node_database.h"

namespace karvelt::publish {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const fs::path kItemFile = "data/local/item.aes";

std::string pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xff);
  return data;
}

class HoldingProofTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    store::insert_node("10.0.0.9", "46009", "holder-key");
  }

  // Publishes a version of "item" and returns a holder's copy of its item file.
  fs::path publish(const std::string& data, const std::string& copy_name) {
    write_text("source", data);
    EXPECT_TRUE(insert_our_data("item", "", "source"));
    take_output();
    fs::copy_file(kItemFile, copy_name);
    return copy_name;
  }

  std::int64_t finger() {
    const std::int64_t item = *store::get_link_dataid_by_name("item");
    const std::int64_t node = store::get_nodeid("holder-key");
    if (!store::get_finger_id(node, item)) store::insert_finger(node, item);
    return *store::get_finger_id(node, item);
  }

  std::pair<std::int64_t, std::int64_t> integrity_tries_and_fails(std::int64_t id) {
    const store::Row row = store::query_all(
        "SELECT data_integrity_tries, data_integrity_fails FROM finger WHERE id = ?", {id})[0];
    return {std::get<std::int64_t>(row[0]), std::get<std::int64_t>(row[1])};
  }

  static std::optional<std::string> answer(const fs::path& copy,
                                           const store::HoldingChallenge& challenge) {
    return answer_holding_challenge(copy, challenge.nonce, challenge.offset, challenge.length);
  }
};

std::int64_t unused_challenges() {
  const store::OwnedVersion version = *store::get_owned_version("item");
  store::Connection db = store::open_node_database();
  return store::count_unused_holding_challenges(db, version.id, version.iv);
}

TEST_F(HoldingProofTest, OnlyATrueCopyOfTheCurrentVersionPasses) {
  const fs::path earlier = publish(pattern(3000, 1), "earlier.copy");
  const fs::path held = publish(pattern(5000, 2), "held.copy");
  EXPECT_EQ(unused_challenges(), 32);
  const std::int64_t id = finger();

  const store::HoldingChallenge challenge = *take_holding_challenge("item");
  // A file smaller than the range is covered whole.
  EXPECT_EQ(challenge.offset, 0);
  EXPECT_EQ(challenge.length, 5008);
  EXPECT_EQ(unused_challenges(), 31);
  EXPECT_TRUE(check_holding_answer(id, challenge, answer(held, challenge)));

  std::string flipped = read_text(held);
  flipped[4321] ^= 0x10;
  write_text("flipped.copy", flipped);
  write_text("truncated.copy", read_text(held).substr(0, 5007));
  for (const char* copy : {"flipped.copy", "truncated.copy", "earlier.copy", "missing.copy"}) {
    SCOPED_TRACE(copy);
    EXPECT_FALSE(check_holding_answer(id, challenge, answer(copy, challenge)));
  }
  EXPECT_EQ(integrity_tries_and_fails(id), std::make_pair(std::int64_t{5}, std::int64_t{4}));
}

TEST_F(HoldingProofTest, RangesOfALargeFileAreAnsweredAsTheyStreamedPast) {
  // Several pieces of the cipher stream, so ranges straddle the boundaries between appends.
  const fs::path held = publish(pattern((2 << 20) + 123, 3), "held.copy");
  const std::string content = read_text(held);
  const auto size = static_cast<std::int64_t>(content.size());
  for (int i = 0; i < 32; ++i) {
    const store::HoldingChallenge challenge = *take_holding_challenge("item");
    SCOPED_TRACE(challenge.offset);
    EXPECT_EQ(challenge.length, 65536);
    EXPECT_GE(challenge.offset, 0);
    EXPECT_LE(challenge.offset + challenge.length, size);
    // Recomputed by hand: SHA-256 of the nonce's bytes, then the range.
    const std::string bytes = content.substr(static_cast<std::size_t>(challenge.offset),
                                             static_cast<std::size_t>(challenge.length));
    crypto::Sha256 hash;
    hash.update(util::from_hex(challenge.nonce));
    hash.update(as_bytes(bytes));
    EXPECT_EQ(challenge.answer, util::to_hex(hash.finish()));
    EXPECT_EQ(answer(held, challenge), challenge.answer);
  }
  EXPECT_EQ(unused_challenges(), 0);

  // With every challenge used, a fresh one comes from the local item file; without it, none.
  const store::HoldingChallenge fresh = *take_holding_challenge("item");
  EXPECT_EQ(answer(held, fresh), fresh.answer);
  fs::remove(kItemFile);
  EXPECT_FALSE(take_holding_challenge("item"));
  EXPECT_FALSE(take_holding_challenge("no such item"));
}

// An audit takes many challenges at once: each is used once, recorded ones first, then fresh
// ones from the local item file; and its answers are rated together, each on its own finger.
TEST_F(HoldingProofTest, ChallengesTakenAndRatedInBatches) {
  const fs::path held = publish(pattern(100000, 6), "held.copy");
  const store::OwnedVersion version = *store::get_owned_version("item");
  const std::vector<std::optional<store::HoldingChallenge>> taken =
      take_holding_challenges(std::vector<store::OwnedVersion>(34, version));
  ASSERT_EQ(taken.size(), 34U);
  std::set<std::string> nonces;
  for (const std::optional<store::HoldingChallenge>& challenge : taken) {
    ASSERT_TRUE(challenge);
    nonces.insert(challenge->nonce);
    EXPECT_EQ(answer(held, *challenge), challenge->answer);
  }
  EXPECT_EQ(nonces.size(), 34U);
  EXPECT_EQ(unused_challenges(), 0);
  EXPECT_TRUE(take_holding_challenges({}).empty());

  const std::int64_t first = finger();
  store::insert_node("10.0.0.8", "46008", "second-holder-key");
  store::insert_finger(store::get_nodeid("second-holder-key"), version.id);
  const std::int64_t second =
      *store::get_finger_id(store::get_nodeid("second-holder-key"), version.id);
  const std::vector<bool> passed =
      check_holding_answers({{first, *taken[0], answer(held, *taken[0])},
                             {second, *taken[1], std::nullopt},
                             {first, *taken[2], answer(held, *taken[3])}});
  EXPECT_EQ(passed, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(integrity_tries_and_fails(first), std::make_pair(std::int64_t{2}, std::int64_t{1}));
  EXPECT_EQ(integrity_tries_and_fails(second), std::make_pair(std::int64_t{1}, std::int64_t{1}));
}

#ifndef _WIN32
// POSIX only: a symbolic link needs a privilege on Windows.
// Item files and held copies are read as regular files only: a link in their place is not
// followed, so a proof is never made from or answered by a file elsewhere.
TEST_F(HoldingProofTest, LinksInPlaceOfAnItemFileOrACopyAreNotFollowed) {
  const fs::path held = publish(pattern(100, 5), "held.copy");
  const store::HoldingChallenge challenge = *take_holding_challenge("item");
  fs::create_symlink(fs::absolute(held), "link.copy");
  EXPECT_THROW(answer("link.copy", challenge), fs::filesystem_error);
  while (unused_challenges() > 0) take_holding_challenge("item");
  EXPECT_TRUE(take_holding_challenge("item"));
  fs::remove(kItemFile);
  fs::create_symlink(fs::absolute(held), kItemFile);
  EXPECT_FALSE(take_holding_challenge("item"));
}
#endif

TEST_F(HoldingProofTest, HoldersRefuseMalformedChallenges) {
  const fs::path held = publish(pattern(100, 4), "held.copy");
  const std::string nonce(32, 'a');
  const struct {
    const char* what;
    std::string nonce;
    std::int64_t offset;
    std::int64_t length;
  } cases[] = {
      {"short nonce", std::string(30, 'a'), 0, 10},
      {"not hex", std::string(32, 'g'), 0, 10},
      {"negative offset", nonce, -1, 10},
      {"empty range", nonce, 0, 0},
      {"range above the bound", nonce, 0, kMaxHoldingChallengeRange + 1},
      {"past the end", nonce, 100, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(answer_holding_challenge(held, c.nonce, c.offset, c.length));
  }
  EXPECT_TRUE(answer_holding_challenge(held, nonce, 100, 8));
}

}  // namespace
}  // namespace karvelt::publish
