// SHA-256 of a stream of pieces taken one piece behind the caller, on a second thread.
// Not installed: the library's readers and writers use it.
#ifndef KARVELT_CRYPTO_SHA256_BEHIND_INTERNAL_H_
#define KARVELT_CRYPTO_SHA256_BEHIND_INTERNAL_H_

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

#include "karvelt/crypto/digest.h"

namespace karvelt::crypto::internal {

// SHA-256 costs about as much as reading, ciphering and writing a piece together, so it runs
// beside them: update(piece) waits for the previous piece's hash, then hashes `piece` on a
// second thread while the caller goes on. The caller keeps `piece` unchanged until the next
// update(), wait() or finish(); with two buffers used in turn, a buffer is free again once the
// piece after it has been handed to update(). Where no thread can be had, each piece is hashed
// in update(), on the caller's thread.
//
// One thread serves the whole stream: it starts with the first piece and is joined by the
// destructor, so nothing runs once the object is gone (starting a thread per piece cost more
// than the hash on a busy machine). An exception of the hash (CryptoError) passes on from the
// update(), wait() or finish() that waits for it; the destructor waits and drops it, as the
// stream is abandoned.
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
  void work();

  Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const std::uint8_t> piece_;  // handed over and not yet hashed
  bool pending_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  // Last, so that it is joined before the rest goes: a hash still running uses it.
  std::thread worker_;
};

}  // namespace karvelt::crypto::internal

#endif  // KARVELT_CRYPTO_SHA256_BEHIND_INTERNAL_H_
