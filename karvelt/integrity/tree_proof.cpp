/*
 * Makes and checks answers to a challenge that samples pieces of a held file. challenged_pieces()
 * turns the nonce into piece indexes, and both prove_pieces() and proof_holds() call it, so the
 * proof carries no indexes and its entries must stand in drawing order. The prover writes each
 * entry from the copy and its tree; the checker parses the same layout and recomputes the root
 * from each entry.
 */
#include "karvelt/integrity/tree_proof.h"

#include <algorithm>

#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/util/big_endian_internal.h"

namespace karvelt::integrity {

std::vector<std::uint64_t> challenged_pieces(std::span<const std::uint8_t> nonce,
                                             std::uint64_t length, std::size_t count) {
  const std::uint64_t pieces = piece_count(length);
  std::vector<std::uint64_t> out;
  out.reserve(count);
  // Draws are independent, so an index can come up twice; both sides then handle it twice.
  for (std::size_t j = 0; j < count; ++j) {
    Bytes number;
    util::append_big_endian(number, j, 4);
    crypto::Sha256 hash;
    hash.update(nonce);
    hash.update(number);
    const crypto::Sha256Digest digest = hash.finish();
    // The remainder's bias stays below 2^-24 for files of fewer than 2^40 pieces.
    out.push_back(util::read_big_endian(std::span(digest).first(8)) % pieces);
  }
  return out;
}

std::optional<Bytes> prove_pieces(const util::FileDescriptor& copy,
                                  const std::filesystem::path& path, const HeldTree& tree,
                                  std::uint64_t length, std::span<const std::uint8_t> nonce,
                                  std::size_t count) {
  Bytes proof;
  Bytes piece;
  for (const std::uint64_t index : challenged_pieces(nonce, length, count)) {
    const std::uint64_t begin = index * kPieceBytes;
    // Only the last piece can be short: with a length of 40000, piece 2 begins at 32768 and has
    // 7232 bytes.
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, length - begin)));
    std::size_t done = 0;
    while (done < piece.size()) {
      const std::size_t got = util::read_at(copy, begin + done, std::span(piece).subspan(done),
                                            path, "cannot read held copy");
      // Zero bytes means the copy has ended; going on would loop forever.
      if (got == 0) return std::nullopt;
      done += got;
    }
    const std::vector<crypto::Sha256Digest> siblings = tree.siblings(index);
    // An entry is a 4-byte size, the piece, a one-byte hash count and the hashes: a full piece
    // with two siblings takes 4 + 16384 + 1 + 64 = 16453 bytes.
    util::append_big_endian(proof, piece.size(), 4);
    proof.insert(proof.end(), piece.begin(), piece.end());
    proof.push_back(static_cast<std::uint8_t>(siblings.size()));
    for (const crypto::Sha256Digest& hash : siblings) {
      proof.insert(proof.end(), hash.begin(), hash.end());
    }
  }
  return proof;
}

bool proof_holds(const crypto::Sha256Digest& root, std::uint64_t length,
                 std::span<const std::uint8_t> nonce, std::size_t count,
                 std::span<const std::uint8_t> proof) {
  if (proof.size() > kMaxProofBytes) return false;
  for (const std::uint64_t index : challenged_pieces(nonce, length, count)) {
    if (proof.size() < 4) return false;
    const std::uint64_t size = util::read_big_endian(proof.first(4));
    proof = proof.subspan(4);
    // The extra byte is the hash count, so the index into proof two lines down stays in range.
    if (size > kPieceBytes || proof.size() < size + 1) return false;
    const std::span<const std::uint8_t> piece = proof.first(static_cast<std::size_t>(size));
    const std::size_t hashes = proof[piece.size()];
    proof = proof.subspan(piece.size() + 1);
    // Checked before the vector is sized, so the count byte cannot ask for more than 64 hashes.
    if (hashes > kMaxProofSiblings || proof.size() < hashes * crypto::kSha256Bytes) return false;
    std::vector<crypto::Sha256Digest> siblings(hashes);
    for (crypto::Sha256Digest& hash : siblings) {
      std::copy_n(proof.begin(), hash.size(), hash.begin());
      proof = proof.subspan(hash.size());
    }
    const std::optional<crypto::Sha256Digest> found = root_by_path(length, index, piece, siblings);
    // The index is the one drawn here, so a genuine piece from another position fails too.
    if (!found || *found != root) return false;
  }
  // Bytes left over after the last entry make the proof false.
  return proof.empty();
}

}  // namespace karvelt::integrity
