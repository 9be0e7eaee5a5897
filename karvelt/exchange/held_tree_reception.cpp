/*
 * Separates the piece hashes at the front of a copy's stream from the bytes behind them, and turns
 * them into a check of those bytes. AfterLeaves::take has to run before next, which then yields
 * the same stream with the hashes cut off. What take returned is what piece_check expects as its
 * leaves.
 */
#include <algorithm>
#include <utility>

#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/exchange/held_tree_reception_internal.h"
#include "karvelt/exchange/shared_folder_internal.h"
#include "karvelt/integrity/hash_tree.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::exchange::internal {

void refuse_copy(Refusal reason, const std::string& why) {
  throw HeldCopyRefused(reason, "Refused copy: " + why);
}

Bytes AfterLeaves::take(std::uint64_t count) {
  Bytes leaves;
  leaves.reserve(count);
  while (leaves.size() < count) {
    const std::span<const std::uint8_t> piece = inner_.next();
    if (piece.empty()) {
      refuse_copy(Refusal::kShorterThanDeclared,
                  "the source ended inside the hashes of the pieces");
    }
    // With count 64 and two pieces of 40 bytes, the second gives 24 bytes and leaves 16 in rest_.
    // The loop ends there, so the source is not asked again while rest_ still views its piece.
    const std::size_t wanted = std::min<std::size_t>(piece.size(), count - leaves.size());
    leaves.insert(leaves.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(wanted));
    rest_ = piece.subspan(wanted);
  }
  return leaves;
}

std::span<const std::uint8_t> AfterLeaves::next() {
  // The exchange empties rest_ as it hands it over, so the remainder goes out once.
  if (!rest_.empty()) return std::exchange(rest_, {});
  return inner_.next();
}

std::optional<integrity::VersionCheck> piece_check(const CopyInfo& info, const Bytes& leaves) {
  if (!info.root) return std::nullopt;
  const std::optional<crypto::Sha256Digest> root = integrity::root_of_leaves(leaves);
  // The declared root is hex text, so the computed one is compared in that form.
  if (!root || util::to_hex(*root) != *info.root) {
    refuse_copy(Refusal::kTreeMismatch, "the hashes of the pieces do not give the declared root");
  }
  return std::optional<integrity::VersionCheck>(
      std::in_place, info.name, info.version,
      integrity::VersionRecord{info.size, std::nullopt, info.root, leaves},
      crypto::internal::kFilePiecesBehind);
}

void remove_held_tree(const util::FileDescriptor& folder, std::int64_t number,
                      const std::string& copy_name) {
  if (util::entry_kind(folder, kTreeFolderName) != util::EntryKind::kFolder) return;
  const std::optional<util::FileDescriptor> trees = open_tree_folder(folder, number, false);
  if (!trees || util::entry_kind(*trees, copy_name) != util::EntryKind::kFile) return;
  util::remove_entry(*trees, copy_name);
  // Flushed after the removal, so that the flush covers it.
  util::flush_folder(*trees);
}

}  // namespace karvelt::exchange::internal
