// The file a holder keeps beside a peer's copy: every level of the copy's hash tree, so that a
// proof of any piece reads one hash per level, whatever the copy's size. Layout: docs/exchange.md
// ("The tree beside a held copy"). Not installed.
//
// Threads: functions keep no state; a HeldTree is used by one thread at a time.
#ifndef KARVELT_INTEGRITY_HELD_TREE_INTERNAL_H_
#define KARVELT_INTEGRITY_HELD_TREE_INTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "karvelt/crypto/digest.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/files.h"

namespace karvelt::integrity {

// The bytes of the tree file of version `version` of a copy of `length` bytes.
std::uint64_t held_tree_bytes(std::uint64_t length);

// The tree file of version `version` of a copy of `length` bytes whose piece hashes are `leaves`.
// REQUIRES: leaves.size() is piece_count(length) hashes.
Bytes held_tree_file(std::int64_t version, std::uint64_t length,
                     std::span<const std::uint8_t> leaves);

// The bytes of a tree file's header and its leaves, for a copy of `length` bytes.
std::uint64_t held_tree_leaves_end(std::uint64_t length);

// The piece hashes in `head`, the first held_tree_leaves_end(length) bytes of a tree file, when
// its header is a tree's of a copy of `length` bytes, of whatever version; nullopt otherwise.
// Only what the file says: the caller checks them against the root it recorded.
std::optional<Bytes> held_tree_leaves(std::span<const std::uint8_t> head, std::uint64_t length);

// An open tree file, read as the hostile file it may be: anything a reader gets from it is only
// what the file says, which the owner checks against the root it recorded.
class HeldTree {
 public:
  // The tree in `file` (named `path` in errors) when it is exactly the tree file of version
  // `version` of a copy of `length` bytes: its header says so and its size is
  // held_tree_bytes(length). nullopt otherwise (a tree of an older version left by a kill, a
  // damaged or planted file). Throws std::filesystem::filesystem_error when it cannot be read.
  static std::optional<HeldTree> open(util::FileDescriptor file, const std::filesystem::path& path,
                                      std::int64_t version, std::uint64_t length);

  std::uint64_t pieces() const { return pieces_; }
  // The hashes a proof of piece `index` carries besides the piece, from the leaves up: at each
  // level below the root the sibling of the node on the piece's path, none where that node is
  // an odd last node carried up alone. REQUIRES: index < pieces().
  std::vector<crypto::Sha256Digest> siblings(std::uint64_t index) const;

 private:
  HeldTree(util::FileDescriptor file, std::filesystem::path path, std::uint64_t pieces)
      : file_(std::move(file)), path_(std::move(path)), pieces_(pieces) {}

  util::FileDescriptor file_;
  std::filesystem::path path_;
  std::uint64_t pieces_ = 0;
};

// The root that piece `index` of a file of `length` bytes, whose bytes are `piece`, gives with
// `siblings` as HeldTree::siblings lays them out; nullopt when `siblings` has another number of
// hashes than that path needs or `piece` another length than that piece has.
std::optional<crypto::Sha256Digest> root_by_path(std::uint64_t length, std::uint64_t index,
                                                 std::span<const std::uint8_t> piece,
                                                 std::span<const crypto::Sha256Digest> siblings);

}  // namespace karvelt::integrity

#endif  // KARVELT_INTEGRITY_HELD_TREE_INTERNAL_H_
