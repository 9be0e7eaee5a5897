#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/util/big_endian_internal.h"

namespace karvelt::integrity {
namespace {

// The header: a magic text, the version of the copy and its length, 8 bytes big-endian each.
// The version ties the file to the copy beside it: a tree left by a kill from another version is
// told apart from the copy's own.
constexpr std::string_view kMagic = "KVTREE01";
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kHash = crypto::kSha256Bytes;

// The number of nodes on each level, the leaves first, up to the level of the root alone. An odd
// last node is carried up unchanged and stands on the next level again, so that node j of a
// level is always made of nodes 2j and 2j + 1 of the level below (or is node 2j carried).
std::vector<std::uint64_t> level_counts(std::uint64_t length) {
  std::vector<std::uint64_t> counts{piece_count(length)};
  while (counts.back() > 1) counts.push_back((counts.back() + 1) / 2);
  return counts;
}

std::uint64_t piece_length(std::uint64_t length, std::uint64_t index) {
  const std::uint64_t begin = index * kPieceBytes;
  return std::min<std::uint64_t>(kPieceBytes, length - begin);
}

}  // namespace

std::uint64_t held_tree_bytes(std::uint64_t length) {
  std::uint64_t nodes = 0;
  for (const std::uint64_t count : level_counts(length)) nodes += count;
  return kHeaderBytes + nodes * kHash;
}

Bytes held_tree_file(std::int64_t version, std::uint64_t length,
                     std::span<const std::uint8_t> leaves) {
  Bytes file(kMagic.begin(), kMagic.end());
  util::append_big_endian(file, static_cast<std::uint64_t>(version), 8);
  util::append_big_endian(file, length, 8);
  file.reserve(held_tree_bytes(length));
  file.insert(file.end(), leaves.begin(), leaves.end());
  std::size_t level = kHeaderBytes;
  for (std::uint64_t count = piece_count(length); count > 1; count = (count + 1) / 2) {
    for (std::uint64_t j = 0; j < count; j += 2) {
      crypto::Sha256Digest left;
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(level + j * kHash), kHash,
                  left.begin());
      if (j + 1 == count) {
        file.insert(file.end(), left.begin(), left.end());
        continue;
      }
      crypto::Sha256Digest right;
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(level + (j + 1) * kHash), kHash,
                  right.begin());
      const crypto::Sha256Digest parent = inner_hash(left, right);
      file.insert(file.end(), parent.begin(), parent.end());
    }
    level += count * kHash;
  }
  return file;
}

std::uint64_t held_tree_leaves_end(std::uint64_t length) {
  return kHeaderBytes + piece_count(length) * kHash;
}

std::optional<Bytes> held_tree_leaves(std::span<const std::uint8_t> head, std::uint64_t length) {
  if (head.size() != held_tree_leaves_end(length) ||
      !std::equal(kMagic.begin(), kMagic.end(), head.begin()) ||
      util::read_big_endian(head.subspan(16, 8)) != length) {
    return std::nullopt;
  }
  return Bytes(head.begin() + kHeaderBytes, head.end());
}

std::optional<HeldTree> HeldTree::open(util::FileDescriptor file, const std::filesystem::path& path,
                                       std::int64_t version, std::uint64_t length) {
  const std::optional<std::uint64_t> size =
      util::regular_file_size(file, path, "cannot inspect the tree of a held copy");
  if (!size || *size != held_tree_bytes(length)) return std::nullopt;
  std::array<std::uint8_t, kHeaderBytes> header{};
  if (util::read_at(file, 0, header, path, "cannot read the tree of a held copy") !=
      header.size()) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> bytes(header);
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) ||
      util::read_big_endian(bytes.subspan(8, 8)) != static_cast<std::uint64_t>(version) ||
      util::read_big_endian(bytes.subspan(16, 8)) != length) {
    return std::nullopt;
  }
  return HeldTree(std::move(file), path, piece_count(length));
}

std::vector<crypto::Sha256Digest> HeldTree::siblings(std::uint64_t index) const {
  std::vector<crypto::Sha256Digest> path;
  std::uint64_t level = kHeaderBytes;
  for (std::uint64_t count = pieces_; count > 1; count = (count + 1) / 2) {
    const std::uint64_t sibling = index ^ 1;
    if (sibling < count) {
      crypto::Sha256Digest hash{};
      // The size was checked at open; a file cut since reads short and gives a hash that fails.
      util::read_at(file_, level + sibling * kHash, hash, path_,
                    "cannot read the tree of a held copy");
      path.push_back(hash);
    }
    level += count * kHash;
    index /= 2;
  }
  return path;
}

std::optional<crypto::Sha256Digest> root_by_path(std::uint64_t length, std::uint64_t index,
                                                 std::span<const std::uint8_t> piece,
                                                 std::span<const crypto::Sha256Digest> siblings) {
  if (index >= piece_count(length) || piece.size() != piece_length(length, index)) {
    return std::nullopt;
  }
  crypto::Sha256Digest node = leaf_hash(piece);
  for (std::uint64_t count = piece_count(length); count > 1; count = (count + 1) / 2) {
    if ((index ^ 1) < count) {
      if (siblings.empty()) return std::nullopt;
      node =
          index % 2 == 0 ? inner_hash(node, siblings.front()) : inner_hash(siblings.front(), node);
      siblings = siblings.subspan(1);
    }
    index /= 2;
  }
  if (!siblings.empty()) return std::nullopt;
  return node;
}

}  // namespace karvelt::integrity
