// Holding proofs over the hash tree: the owner names pieces of its item file by a fresh nonce,
// the holder answers with those pieces and the hashes beside their paths, and the owner checks
// them against the root it recorded. The owner needs the root and the length alone, so audits
// never run out and need no local item file; the holder reads the pieces and one hash per level
// of its tree, whatever the file's size. Format: docs/exchange.md ("Holding proofs").
//
// Threads: functions keep no state: they may run on several threads at once.
#ifndef KARVELT_INTEGRITY_TREE_PROOF_H_
#define KARVELT_INTEGRITY_TREE_PROOF_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "karvelt/crypto/digest.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/files.h"

namespace karvelt::integrity {

class HeldTree;

// The bytes of a challenge's nonce.
inline constexpr std::size_t kProofNonceBytes = 32;
// The most pieces one challenge names (the setting audit_pieces is held to 1 .. this).
inline constexpr std::int64_t kMaxProofPieces = 32;
// The most hashes beside one piece's path: one per level of a tree of up to 2^64 pieces.
inline constexpr std::size_t kMaxProofSiblings = 64;
// The largest answer: kMaxProofPieces pieces, each with its length, its bytes, the count of its
// hashes and as many hashes as a path can have.
inline constexpr std::size_t kMaxProofBytes =
    static_cast<std::size_t>(kMaxProofPieces) *
    (4 + (std::size_t{16} << 10) + 1 + kMaxProofSiblings * crypto::kSha256Bytes);

// The pieces a challenge of `nonce` names in a file of `length` bytes, `count` of them in order:
// piece j is the first 8 bytes of SHA-256(nonce || j as 4 bytes big-endian), big-endian, modulo
// the file's number of pieces. Both sides draw them so: the holder cannot choose.
std::vector<std::uint64_t> challenged_pieces(std::span<const std::uint8_t> nonce,
                                             std::uint64_t length, std::size_t count);

// The holder's answer over its copy `copy` (named `path` in errors) of `length` bytes and the
// tree beside it: each challenged piece with the hashes beside its path. nullopt when the copy
// ends before a piece does. Throws std::filesystem::filesystem_error when a file cannot be read.
std::optional<Bytes> prove_pieces(const util::FileDescriptor& copy,
                                  const std::filesystem::path& path, const HeldTree& tree,
                                  std::uint64_t length, std::span<const std::uint8_t> nonce,
                                  std::size_t count);

// The owner's check: true when `proof`, read as the hostile bytes it is, holds exactly the
// `count` pieces that `nonce` names in a file of `length` bytes, each giving `root` with the
// hashes beside it; anything else (a piece of another file, wrong or missing hashes, bytes too
// many or too few) is false.
bool proof_holds(const crypto::Sha256Digest& root, std::uint64_t length,
                 std::span<const std::uint8_t> nonce, std::size_t count,
                 std::span<const std::uint8_t> proof);

}  // namespace karvelt::integrity

#endif  // KARVELT_INTEGRITY_TREE_PROOF_H_
