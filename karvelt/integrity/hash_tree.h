// The hash tree of an item file: SHA-256 over fixed pieces, leaves and inner nodes told apart by
// a prefix byte, so that any piece can be checked alone against the tree of its version.
//
// Threads: functions keep no state; a RootFold is used by one thread at a time.
#ifndef KARVELT_INTEGRITY_HASH_TREE_H_
#define KARVELT_INTEGRITY_HASH_TREE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "karvelt/crypto/digest.h"

namespace karvelt::integrity {

// The piece every leaf covers; the last piece of a file may be shorter. Two threads hash 16 KiB
// pieces as fast as the disk writes (smaller ones cost more per byte than one SHA-256 stream),
// and a proof of one piece stays small.
inline constexpr std::size_t kPieceBytes = std::size_t{16} << 10;

// The pieces of a file of `length` bytes: ceil(length / kPieceBytes), and 1 for an empty file,
// whose one piece is empty.
std::uint64_t piece_count(std::uint64_t length);

// SHA-256(0x00 || piece).
crypto::Sha256Digest leaf_hash(std::span<const std::uint8_t> piece);

// SHA-256(0x01 || left || right).
crypto::Sha256Digest inner_hash(const crypto::Sha256Digest& left,
                                const crypto::Sha256Digest& right);

// Folds leaf hashes, added in file order, into the root in memory that grows with the logarithm
// of their number: each level pairs its nodes left to right, and an odd last node is carried up
// to the next level unchanged. The root of one leaf is that leaf.
class RootFold {
 public:
  void add(const crypto::Sha256Digest& leaf);
  // The root of the leaves added; at least one must have been. The fold is spent.
  crypto::Sha256Digest finish();
  std::uint64_t leaves() const { return leaves_; }

 private:
  // levels_[k]: the left node at level k still waiting for its right sibling.
  std::vector<std::optional<crypto::Sha256Digest>> levels_;
  std::uint64_t leaves_ = 0;
};

// The root of the tree whose leaves are `leaves`, 32 bytes each in file order; nullopt when they
// are none or not a whole number of hashes.
std::optional<crypto::Sha256Digest> root_of_leaves(std::span<const std::uint8_t> leaves);

// The root over a whole file held in memory, on the caller's thread: the reference that tests
// and fuzz targets compare the threaded hasher with.
crypto::Sha256Digest tree_root(std::span<const std::uint8_t> file);

}  // namespace karvelt::integrity

#endif  // KARVELT_INTEGRITY_HASH_TREE_H_
