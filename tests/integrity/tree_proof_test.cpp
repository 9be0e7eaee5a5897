// Holding proofs over the hash tree: an honest holder's proof holds for every shape of tree, and
// nothing but the true copy with its true tree gives one that does.
#include "karvelt/integrity/tree_proof.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/util/beneath_internal.h"
#include "tests/support/node_dir.h"
#include "tests/support/piece_hashes.h"

namespace karvelt::integrity {
namespace {

constexpr std::int64_t kVersion = 3;

Bytes seeded_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(random());
  return out;
}

Bytes leaves_of(const Bytes& file) {
  const std::string hashes = testing::piece_hashes(file);
  return Bytes(hashes.begin(), hashes.end());
}

class TreeProofTest : public testing::NodeDirTest {
 protected:
  // Lays `copy` down with the tree of `tree_of` beside it, as a holder keeps them.
  void hold(const Bytes& copy, const Bytes& tree_of) {
    testing::write_text("copy", std::string(copy.begin(), copy.end()));
    const Bytes tree = held_tree_file(kVersion, tree_of.size(), leaves_of(tree_of));
    testing::write_text("tree", std::string(tree.begin(), tree.end()));
  }

  // The holder's answer as it gives it: over its copy's length, when the tree fits the copy.
  static std::optional<Bytes> answer(const Bytes& nonce, std::size_t count) {
    const util::FileDescriptor folder = util::open_folder(".");
    const std::optional<util::FileDescriptor> copy = util::open_regular_entry(folder, "copy");
    const std::uint64_t length = *util::regular_file_size(*copy, "copy", "inspect");
    std::optional<HeldTree> tree =
        HeldTree::open(*util::open_regular_entry(folder, "tree"), "tree", kVersion, length);
    if (!tree) return std::nullopt;
    return prove_pieces(*copy, "copy", *tree, length, nonce, count);
  }

  static bool holds(const Bytes& file, const Bytes& nonce, std::size_t count,
                    const std::optional<Bytes>& proof) {
    return proof && proof_holds(tree_root(file), file.size(), nonce, count, *proof);
  }
};

// Files of one piece, an empty one, a piece and a byte, and trees whose levels carry odd nodes up.
TEST_F(TreeProofTest, AnHonestProofHoldsForEveryShapeOfTree) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kPieceBytes, kPieceBytes + 1,
                                 5 * kPieceBytes, 6 * kPieceBytes + 3, 33 * kPieceBytes}) {
    SCOPED_TRACE(size);
    const Bytes file = seeded_bytes(size, static_cast<std::uint32_t>(size));
    hold(file, file);
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
      const Bytes nonce = seeded_bytes(kProofNonceBytes, seed);
      for (const std::uint64_t piece : challenged_pieces(nonce, size, 16)) {
        EXPECT_LT(piece, piece_count(size));
      }
      const std::optional<Bytes> proof = answer(nonce, kMaxProofPieces);
      EXPECT_TRUE(holds(file, nonce, kMaxProofPieces, proof));
      EXPECT_LE(proof->size(), kMaxProofBytes);
    }
  }
}

TEST_F(TreeProofTest, OnlyTheTrueCopyWithItsTrueTreeProvesIt) {
  const Bytes file = seeded_bytes(6 * kPieceBytes + 3, 1);
  const Bytes other = seeded_bytes(file.size(), 2);
  const Bytes nonce = seeded_bytes(kProofNonceBytes, 3);
  constexpr std::size_t kCount = 16;
  hold(file, file);
  const Bytes honest = *answer(nonce, kCount);
  ASSERT_TRUE(holds(file, nonce, kCount, honest));
  Bytes flipped_sibling = honest;
  // The first piece's first hash: after its length, its bytes and its count of hashes.
  const std::size_t first = static_cast<std::size_t>(honest[2]) << 8 | honest[3];
  flipped_sibling[4 + first + 1] ^= 1;
  Bytes flipped_piece = honest;
  flipped_piece[4] ^= 1;
  Bytes longer = honest;
  longer.push_back(0);
  const Bytes shorter(honest.begin(), honest.end() - 1);
  Bytes truncated = file;
  truncated.pop_back();
  Bytes extended = file;
  extended.push_back(7);

  struct Case {
    std::string what;
    Bytes copy;
    Bytes tree_of;
    std::optional<Bytes> proof;  // nullopt: the holder's own answer over the copy above
  };
  const std::vector<Case> cases = {
      {"a piece of another file", other, other, std::nullopt},
      {"a lying tree beside the copy", file, other, std::nullopt},
      {"a truncated copy", truncated, file, std::nullopt},
      {"an extended copy", extended, file, std::nullopt},
      {"wrong siblings", file, file, flipped_sibling},
      {"a flipped byte of a piece", file, file, flipped_piece},
      {"a byte more", file, file, longer},
      {"a byte fewer", file, file, shorter},
      {"no proof at all", file, file, Bytes{}},
      {"the proof of another nonce", file, file, answer(seeded_bytes(kProofNonceBytes, 4), kCount)},
      {"fewer pieces than asked", file, file, answer(nonce, kCount - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hold(c.copy, c.tree_of);
    EXPECT_FALSE(holds(file, nonce, kCount, c.proof ? c.proof : answer(nonce, kCount)));
  }
}

// A copy with one damaged piece among n is missed by one challenge of K pieces with a chance of
// (1 - 1/n)^K: with 8 pieces and 16 per challenge, 12%; twenty audits in a row miss it with a
// chance below 10^-18.
TEST_F(TreeProofTest, OneFlippedByteFailsWithinTheDocumentedNumberOfAudits) {
  const Bytes file = seeded_bytes(8 * kPieceBytes, 5);
  Bytes damaged = file;
  damaged[3 * kPieceBytes + 100] ^= 1;
  hold(damaged, file);
  std::mt19937 random(36);
  int audits = 0;
  bool failed = false;
  while (!failed && audits < 20) {
    ++audits;
    Bytes nonce(kProofNonceBytes);
    for (std::uint8_t& byte : nonce) byte = static_cast<std::uint8_t>(random());
    failed = !holds(file, nonce, 16, answer(nonce, 16));
  }
  EXPECT_TRUE(failed) << "after " << audits << " audits";
}

}  // namespace
}  // namespace karvelt::integrity
