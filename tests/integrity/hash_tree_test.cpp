// The hash tree: its shape as documented, leaves that cannot stand for inner nodes, and the
// threaded hasher giving the one root whatever its helpers and however the bytes come.
#include "karvelt/integrity/hash_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "karvelt/integrity/tree_builder_internal.h"
#include "karvelt/integrity/tree_hasher_internal.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::integrity {
namespace {

using crypto::Sha256Digest;

Bytes seeded_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(random());
  return out;
}

Sha256Digest leaf_at(const Bytes& file, std::size_t piece) {
  const std::size_t at = piece * kPieceBytes;
  return leaf_hash(std::span(file).subspan(at, std::min(kPieceBytes, file.size() - at)));
}

// The root over the pieces as the documentation draws it: pairs left to right on each level, an
// odd last node carried up unchanged.
TEST(HashTreeTest, TheRootFollowsTheDocumentedShape) {
  const Bytes file = seeded_bytes(5 * kPieceBytes, 36);
  const auto leaf = [&](std::size_t piece) { return leaf_at(file, piece); };
  const auto first = [&](std::size_t bytes) { return std::span(file).first(bytes); };
  struct Case {
    const char* what;
    std::size_t bytes;
    Sha256Digest root;
  };
  const Case cases[] = {
      {"empty: the leaf of the empty piece", 0, leaf_hash({})},
      {"one byte", 1, leaf_hash(first(1))},
      {"exactly one piece", kPieceBytes, leaf(0)},
      {"one byte over", kPieceBytes + 1,
       inner_hash(leaf(0), leaf_hash(std::span(file).subspan(kPieceBytes, 1)))},
      {"three pieces: the third carried up", 3 * kPieceBytes,
       inner_hash(inner_hash(leaf(0), leaf(1)), leaf(2))},
      {"five pieces: the fifth carried up twice", 5 * kPieceBytes,
       inner_hash(inner_hash(inner_hash(leaf(0), leaf(1)), inner_hash(leaf(2), leaf(3))), leaf(4))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(util::to_hex(tree_root(first(c.bytes))), util::to_hex(c.root));
    EXPECT_EQ(piece_count(c.bytes), c.bytes == 0 ? 1 : (c.bytes + kPieceBytes - 1) / kPieceBytes);
  }
}

// A file whose bytes are the two leaf hashes of another file has another root: with one hash for
// leaves and inner nodes alike, SHA-256(l0 || l1) would be both.
TEST(HashTreeTest, ALeafOfTwoHashesIsNoInnerNode) {
  const Bytes two_pieces = seeded_bytes(kPieceBytes + 100, 7);
  Bytes hashes;
  for (const std::size_t piece : {0, 1}) {
    const Sha256Digest leaf = leaf_at(two_pieces, piece);
    hashes.insert(hashes.end(), leaf.begin(), leaf.end());
  }
  EXPECT_NE(tree_root(hashes), tree_root(two_pieces));
  EXPECT_NE(leaf_hash(hashes), inner_hash(leaf_at(two_pieces, 0), leaf_at(two_pieces, 1)));
}

// Hands `file` to a TreeBuilder in pieces of the sizes given in turn, from buffers that are
// refilled as soon as the contract lets them go: a helper reading a piece late would hash
// another piece's bytes.
std::string built_root(const Bytes& file, const std::vector<std::size_t>& sizes) {
  internal::TreeBuilder builder;
  std::vector<Bytes> buffers(crypto::internal::kFilePiecesBehind + 1);
  std::size_t turn = 0;
  for (std::size_t at = 0, i = 0; at < file.size(); ++i) {
    Bytes& buffer = buffers[turn];
    turn = (turn + 1) % buffers.size();
    const std::size_t size = std::min(sizes[i % sizes.size()], file.size() - at);
    buffer.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + size));
    builder.update(buffer);
    at += size;
  }
  const internal::BuiltTree tree = builder.finish();
  EXPECT_EQ(tree.length, file.size());
  EXPECT_EQ(tree.leaves.size(), piece_count(file.size()) * crypto::kSha256Bytes);
  return tree.root;
}

class TreeHasherTest : public testing::Test {
 protected:
  void TearDown() override { internal::set_tree_helpers_for_testing(std::nullopt); }
};

// No helper (the caller alone, as where no thread can be had), one, several and one per core:
// the root of the reference, for pieces that split leaves anywhere and for whole megabytes.
TEST_F(TreeHasherTest, EveryNumberOfHelpersGivesTheOneRoot) {
  const Bytes file = seeded_bytes((std::size_t{5} << 20) + 12345, 99);
  const std::string want = util::to_hex(tree_root(file));
  const std::vector<std::vector<std::size_t>> feeds = {
      {std::size_t{1} << 20}, {1, kPieceBytes - 1, kPieceBytes + 1, (std::size_t{1} << 20) + 7}};
  for (const std::optional<unsigned> helpers : {std::optional<unsigned>(0), std::optional(1U),
                                                std::optional(3U), std::optional<unsigned>()}) {
    SCOPED_TRACE(helpers ? std::to_string(*helpers) + " helpers" : "one helper per core");
    internal::set_tree_helpers_for_testing(helpers);
    for (const auto& sizes : feeds) EXPECT_EQ(built_root(file, sizes), want);
    EXPECT_EQ(built_root({}, {1}), util::to_hex(leaf_hash({})));
  }
}

// update_copy() lets the caller overwrite its buffer at once.
TEST_F(TreeHasherTest, CopiedPiecesMayBeOverwrittenAtOnce) {
  const Bytes file = seeded_bytes((std::size_t{3} << 20) + 5, 3);
  RootFold fold;
  internal::TreeHasher hasher([&](std::uint64_t, const Sha256Digest& leaf) { fold.add(leaf); });
  Bytes buffer;
  for (std::size_t at = 0; at < file.size(); at += 100000) {
    buffer.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(std::min(at + 100000, file.size())));
    hasher.update_copy(buffer);
    std::fill(buffer.begin(), buffer.end(), 0);
  }
  hasher.finish();
  EXPECT_EQ(util::to_hex(fold.finish()), util::to_hex(tree_root(file)));
}

// A leaf the sink refuses stops the hash: the refusal passes on from the call that delivered it
// and from every later one, and the helpers are joined when the hasher goes.
TEST_F(TreeHasherTest, ARefusalOfTheSinkPassesOnAndLeavesNoHelperRunning) {
  const Bytes file = seeded_bytes(std::size_t{4} << 20, 5);
  for (const unsigned helpers : {0U, 2U}) {
    SCOPED_TRACE(helpers);
    internal::set_tree_helpers_for_testing(helpers);
    internal::TreeHasher hasher([](std::uint64_t index, const Sha256Digest&) {
      if (index == 70) throw std::runtime_error("refused");
    });
    EXPECT_THROW(
        {
          for (std::size_t at = 0; at < file.size(); at += std::size_t{1} << 20) {
            hasher.update(std::span(file).subspan(at, std::size_t{1} << 20));
          }
          hasher.finish();
        },
        std::runtime_error);
    EXPECT_THROW(hasher.finish(), std::runtime_error);
  }
}

}  // namespace
}  // namespace karvelt::integrity
