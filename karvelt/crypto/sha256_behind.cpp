#include <system_error>
#include <utility>

#include "karvelt/crypto/sha256_behind_internal.h"

namespace karvelt::crypto::internal {

Sha256Behind::~Sha256Behind() {
  if (!worker_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void Sha256Behind::update(std::span<const std::uint8_t> piece) {
  wait();
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      hash_.update(piece);
      return;
    }
  }
  {
    const std::lock_guard lock(mutex_);
    piece_ = piece;
    pending_ = true;
  }
  changed_.notify_all();
}

void Sha256Behind::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

Sha256Digest Sha256Behind::finish() {
  wait();
  return hash_.finish();
}

void Sha256Behind::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    if (!pending_) return;
    const std::span<const std::uint8_t> piece = piece_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      hash_.update(piece);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    failure_ = failure;
    pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace karvelt::crypto::internal
