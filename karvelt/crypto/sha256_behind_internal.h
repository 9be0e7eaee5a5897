// SHA-256 of a stream of pieces taken one piece behind the caller, on a second thread.
// Not installed: the library's readers and writers use it.
#ifndef KARVELT_CRYPTO_SHA256_BEHIND_INTERNAL_H_
#define KARVELT_CRYPTO_SHA256_BEHIND_INTERNAL_H_

#include <cstdint>
#include <future>
#include <span>

#include "karvelt/crypto/digest.h"

namespace karvelt::crypto::internal {

// SHA-256 costs about as much as reading, ciphering and writing a piece together, so it runs
// beside them: update(piece) waits for the previous piece's hash, then hashes `piece` on a
// second thread while the caller goes on. The caller keeps `piece` unchanged until the next
// update(), wait() or finish(); with two buffers used in turn, a buffer is free again once the
// piece after it has been handed to update(). Where no thread can be had, a piece is hashed
// when it is waited for, on the caller's thread.
//
// The thread lives only until the next wait: nothing runs once finish() or the destructor has
// returned. An exception of the hash (CryptoError) passes on from the update(), wait() or
// finish() that waits for it; the destructor waits and drops it, as the stream is abandoned.
class Sha256Behind {
 public:
  Sha256Behind() = default;
  Sha256Behind(const Sha256Behind&) = delete;
  Sha256Behind& operator=(const Sha256Behind&) = delete;
  ~Sha256Behind();

  void update(std::span<const std::uint8_t> piece);
  // Returns once every piece handed over has been hashed: their buffers are free again.
  void wait();
  // The digest of every piece handed over, once. No update() after it.
  Sha256Digest finish();

 private:
  Sha256 hash_;
  // Last, so that it is waited for before hash_ goes: a hash still running uses it.
  std::future<void> hashing_;
};

}  // namespace karvelt::crypto::internal

#endif  // KARVELT_CRYPTO_SHA256_BEHIND_INTERNAL_H_
