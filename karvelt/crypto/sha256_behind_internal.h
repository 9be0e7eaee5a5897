// SHA-256 of a stream of pieces taken behind the caller, on a helper thread.
// Not installed: the library's readers and writers use it.
#ifndef KARVELT_CRYPTO_SHA256_BEHIND_INTERNAL_H_
#define KARVELT_CRYPTO_SHA256_BEHIND_INTERNAL_H_

#include <cstdint>
#include <span>
#include <vector>

#include "karvelt/crypto/digest.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/work_behind_internal.h"

namespace karvelt::crypto::internal {

// How far the item file's readers and writers let the hash fall behind, in pieces of 1 MiB:
// enough to ride out a helper kept off the cores for a few milliseconds, with a few MiB held.
inline constexpr std::size_t kFilePiecesBehind = 4;

// SHA-256 costs about as much as reading, ciphering and writing a piece together, so it runs
// beside them: update(piece) hands `piece` to a helper thread and returns at once, unless
// `behind` pieces are still waiting for their hash; then it waits for the oldest. The caller
// keeps a piece unchanged until `behind` more pieces have been handed over (or wait() or
// finish() returned): with `behind` + 1 buffers used in turn, a buffer is free again when it
// comes round. More than one piece behind absorbs the moments when the helper finds no free
// core on a shared machine. Where no thread can be started, each piece is hashed on the
// caller's thread as it is handed over.
//
// The helper starts with the first piece and is joined by finish() or the destructor: nothing
// runs once either has returned. An exception of the hash (CryptoError) passes on from the
// update(), wait() or finish() that meets it, and from every call after; the destructor drops
// it, as the stream is abandoned, and waits only for the piece being hashed.
class Sha256Behind {
 public:
  explicit Sha256Behind(std::size_t behind = 1);
  Sha256Behind(const Sha256Behind&) = delete;
  Sha256Behind& operator=(const Sha256Behind&) = delete;

  void update(std::span<const std::uint8_t> piece);
  // As update(), but the bytes are first copied into the hash's own `behind` + 1 buffers of 1 MiB
  // (short pieces gathered, long ones taken in parts), so the caller may reuse its buffer at
  // once. For a source whose piece lives only until its next call: the hash then falls behind
  // the reads and writes instead of holding them up piece by piece, for the price of one copy.
  void update_copy(std::span<const std::uint8_t> piece);
  // Returns once every piece handed over has been hashed: their buffers are free again.
  void wait();
  // The digest of every piece handed over, once. No update() after it.
  Sha256Digest finish();

 private:
  // Starts the helper with the first piece; false when there is none and pieces are hashed in
  // line.
  bool behind();
  // Hands the buffer being filled by update_copy to the helper.
  void hand_over_copy();

  Sha256 hash_;
  std::size_t behind_;
  bool inline_ = false;        // no thread could be started
  std::vector<Bytes> copies_;  // update_copy's buffers, used in turn
  std::size_t copy_turn_ = 0;  // the buffer update_copy fills
  bool filling_ = false;       // that buffer holds bytes not yet handed over
  // Last, so that it is joined first: its helper updates hash_ from copies_.
  util::WorkBehind helper_;
};

}  // namespace karvelt::crypto::internal

#endif  // KARVELT_CRYPTO_SHA256_BEHIND_INTERNAL_H_
