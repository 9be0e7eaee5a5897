#include "karvelt/integrity/hash_tree.h"

#include <algorithm>
#include <stdexcept>

namespace karvelt::integrity {
namespace {

// The first byte hashed: a leaf's bytes can never be taken for two child hashes (a 64-byte piece
// holds as many bytes as two hashes), nor an inner node for a piece.
constexpr std::uint8_t kLeafPrefix = 0x00;
constexpr std::uint8_t kInnerPrefix = 0x01;

}  // namespace

std::uint64_t piece_count(std::uint64_t length) {
  return length == 0 ? 1 : (length - 1) / kPieceBytes + 1;
}

crypto::Sha256Digest leaf_hash(std::span<const std::uint8_t> piece) {
  crypto::Sha256 hash;
  hash.update(std::span(&kLeafPrefix, 1));
  hash.update(piece);
  return hash.finish();
}

crypto::Sha256Digest inner_hash(const crypto::Sha256Digest& left,
                                const crypto::Sha256Digest& right) {
  crypto::Sha256 hash;
  hash.update(std::span(&kInnerPrefix, 1));
  hash.update(left);
  hash.update(right);
  return hash.finish();
}

void RootFold::add(const crypto::Sha256Digest& leaf) {
  crypto::Sha256Digest node = leaf;
  for (std::size_t level = 0;; ++level) {
    if (level == levels_.size()) levels_.emplace_back();
    if (!levels_[level]) {
      levels_[level] = node;
      break;
    }
    node = inner_hash(*levels_[level], node);
    levels_[level].reset();
  }
  ++leaves_;
}

crypto::Sha256Digest RootFold::finish() {
  if (leaves_ == 0) throw std::logic_error("a hash tree needs at least one leaf");
  // The waiting nodes are the roots of whole subtrees, largest at the top. The lowest one is the
  // odd node of its level and is carried up unchanged until a level holds a left sibling for it.
  std::optional<crypto::Sha256Digest> carried;
  for (std::optional<crypto::Sha256Digest>& waiting : levels_) {
    if (!waiting) continue;
    carried = carried ? inner_hash(*waiting, *carried) : *waiting;
    waiting.reset();
  }
  leaves_ = 0;
  return *carried;
}

std::optional<crypto::Sha256Digest> root_of_leaves(std::span<const std::uint8_t> leaves) {
  if (leaves.empty() || leaves.size() % crypto::kSha256Bytes != 0) return std::nullopt;
  RootFold fold;
  for (; !leaves.empty(); leaves = leaves.subspan(crypto::kSha256Bytes)) {
    crypto::Sha256Digest leaf;
    std::copy_n(leaves.begin(), leaf.size(), leaf.begin());
    fold.add(leaf);
  }
  return fold.finish();
}

crypto::Sha256Digest tree_root(std::span<const std::uint8_t> file) {
  RootFold fold;
  for (std::uint64_t at = 0, n = piece_count(file.size()); n > 0; --n, at += kPieceBytes) {
    const std::size_t length = std::min<std::size_t>(kPieceBytes, file.size() - at);
    fold.add(leaf_hash(file.subspan(at, length)));
  }
  return fold.finish();
}

}  // namespace karvelt::integrity
