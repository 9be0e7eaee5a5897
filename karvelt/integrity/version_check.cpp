/*
 * Checks the bytes of an item file against its publication record while they are read. The
 * constructor picks a hash tree when the record has a root, a SHA-256 stream when it has none, and
 * no hasher without a record. The update calls feed bytes in file order, and finish() must follow
 * them, since the whole-file hash is compared only there. With a tree, a damaged piece can already
 * throw from an update, because leaves are compared as they are delivered.
 */
#include "karvelt/integrity/version_check.h"

#include <cstring>
#include <utility>

#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/tree_hasher_internal.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::integrity {
namespace {

std::string length_differs(std::uint64_t size, std::int64_t length) {
  return std::to_string(size) + " bytes where " + std::to_string(length) + " were published";
}

}  // namespace

// The running hash of one check: the SHA-256 stream or the tree with its fold. The hashers come
// last, so that they are joined before the fold their leaves go to is destroyed.
struct VersionCheck::Hashes {
  std::uint64_t seen = 0;
  RootFold fold;
  std::optional<crypto::internal::Sha256Behind> sha256;
  std::optional<internal::TreeHasher> tree;
};

std::string damaged_item_message(const std::string& name, std::int64_t version,
                                 const std::string& why) {
  return "the item file of [" + name + "] version " + std::to_string(version) +
         " is damaged: " + why;
}

// The range is inclusive and cut at the file's end: index 2 with length 40000 gives "bytes 32768
// to 39999". An empty file has no last byte to name, so length must not be 0.
std::string piece_differs(std::uint64_t index, std::uint64_t length) {
  const std::uint64_t begin = index * kPieceBytes;
  const std::uint64_t end = std::min<std::uint64_t>(begin + kPieceBytes, length);
  return "bytes " + std::to_string(begin) + " to " + std::to_string(end - 1) +
         " differ from those published";
}

std::optional<VersionRecord> record_of(const store::OwnedVersion& version) {
  // The tree wins when a version has both records, because its leaves can tell which piece is
  // damaged.
  if (version.tree) {
    return VersionRecord{version.tree->length, std::nullopt, version.tree->root,
                         store::get_item_tree_leaves(version.id, version.iv)};
  }
  if (version.digest) return VersionRecord{version.digest->length, version.digest->sha256, {}, {}};
  return std::nullopt;
}

static_assert(VersionCheck::kBehind == crypto::internal::kFilePiecesBehind);

VersionCheck::VersionCheck(std::string name, std::int64_t version,
                           std::optional<VersionRecord> record, std::size_t behind)
    : name_(std::move(name)),
      version_(version),
      record_(std::move(record)),
      hashes_(std::make_unique<Hashes>()) {
  // Without a record no hasher exists: updates only count bytes and finish() accepts them.
  if (!record_) return;
  if (!record_->root) {
    hashes_->sha256.emplace(behind);
    return;
  }
  const std::size_t pieces = record_->leaves.size() / crypto::kSha256Bytes;
  // The callback holds `this`, so the check must stay at the same address while the hasher lives.
  hashes_->tree.emplace(
      [this, pieces](std::uint64_t index, const crypto::Sha256Digest& leaf) {
        // Folded before any early return, since the root needs every leaf, including those not
        // compared below.
        hashes_->fold.add(leaf);
        const auto length = static_cast<std::uint64_t>(record_->length);
        // Leaves past the recorded ones, and the single leaf of an empty file, are left to the
        // length and root checks in finish().
        if (index >= pieces || length == 0) return;
        const std::uint8_t* recorded = record_->leaves.data() + index * crypto::kSha256Bytes;
        if (std::memcmp(recorded, leaf.data(), leaf.size()) == 0) return;
        fail(piece_differs(index, length));
      },
      behind);
}

VersionCheck::VersionCheck(const store::OwnedVersion& version, std::size_t behind)
    : VersionCheck(version.name, version.data_version, record_of(version), behind) {}

VersionCheck::~VersionCheck() = default;

std::optional<std::int64_t> VersionCheck::length() const {
  if (!record_) return std::nullopt;
  return record_->length;
}

void VersionCheck::check_length(std::uint64_t size) const {
  if (record_ && static_cast<std::int64_t>(size) != record_->length) {
    fail(length_differs(size, record_->length));
  }
}

void VersionCheck::update(std::span<const std::uint8_t> piece) {
  hashes_->seen += piece.size();
  if (hashes_->tree) hashes_->tree->update(piece);
  if (hashes_->sha256) hashes_->sha256->update(piece);
}

void VersionCheck::update_copy(std::span<const std::uint8_t> piece) {
  hashes_->seen += piece.size();
  if (hashes_->tree) hashes_->tree->update_copy(piece);
  if (hashes_->sha256) hashes_->sha256->update_copy(piece);
}

void VersionCheck::finish() {
  if (!record_) return;
  // Delivers the remaining leaves first, so a differing piece is reported by its byte range before
  // a wrong length is, and the fold is complete for the root comparison below.
  if (hashes_->tree) hashes_->tree->finish();
  check_length(hashes_->seen);
  if (hashes_->sha256) {
    if (util::to_hex(hashes_->sha256->finish()) != *record_->sha256) {
      fail("its SHA-256 differs from the one recorded at publication");
    }
    return;
  }
  // Still needed when every leaf matched: the recorded leaves may be absent or damaged themselves,
  // and only this ties the bytes to the recorded root.
  if (util::to_hex(hashes_->fold.finish()) != *record_->root) {
    fail("its hash tree differs from the one recorded at publication");
  }
}

void VersionCheck::fail(const std::string& why) const {
  throw IntegrityError(damaged_item_message(name_, version_, why));
}

}  // namespace karvelt::integrity
