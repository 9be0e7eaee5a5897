#include "karvelt/crypto/sha256_behind_internal.h"

namespace karvelt::crypto::internal {

// future::wait() leaves a failure stored in the future, where it goes with it: an abandoned
// stream's hash has nothing to report.
Sha256Behind::~Sha256Behind() {
  if (hashing_.valid()) hashing_.wait();
}

void Sha256Behind::update(std::span<const std::uint8_t> piece) {
  wait();
  // async|deferred: where the thread cannot be started, the piece is hashed by the next wait.
  hashing_ = std::async(std::launch::async | std::launch::deferred,
                        [this, piece] { hash_.update(piece); });
}

void Sha256Behind::wait() {
  if (hashing_.valid()) hashing_.get();
}

Sha256Digest Sha256Behind::finish() {
  wait();
  return hash_.finish();
}

}  // namespace karvelt::crypto::internal
