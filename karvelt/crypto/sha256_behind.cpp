/*
 * Passes spans through a queue to one helper thread, which hashes them in order. The mutex guards
 * the queue, the stop flag and the failure; hash_ is used outside it, by the helper until the join
 * and by the caller afterwards or when hashing inline. One condition variable serves both
 * directions, so each change wakes all waiters.
 */
#include <system_error>

#include "karvelt/crypto/sha256_behind_internal.h"

namespace karvelt::crypto::internal {

Sha256Behind::~Sha256Behind() { stop(); }

void Sha256Behind::update(std::span<const std::uint8_t> piece) {
  if (!helper_.joinable() && !inline_) start();
  if (inline_) {
    hash_.update(piece);
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_.size() < behind_ || failure_; });
  throw_failure();
  pending_.push_back(piece);
  changed_.notify_all();
}

void Sha256Behind::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_.empty() || failure_; });
  throw_failure();
}

Sha256Digest Sha256Behind::finish() {
  // Drains the queue first, because run() leaves on stopping_ even with pieces pending; the join
  // then makes hash_ this thread's to finish.
  wait();
  stop();
  return hash_.finish();
}

void Sha256Behind::start() {
  try {
    helper_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    inline_ = true;  // no thread to be had: one core does it all
  }
}

void Sha256Behind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    const std::span<const std::uint8_t> piece = pending_.front();
    lock.unlock();
    try {
      hash_.update(piece);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      pending_.clear();
      changed_.notify_all();
      return;
    }
    lock.lock();
    // Popped only after hashing, so an empty queue means no buffer is still being read.
    pending_.pop_front();
    changed_.notify_all();
  }
}

void Sha256Behind::stop() {
  if (!helper_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  helper_.join();
}

void Sha256Behind::throw_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace karvelt::crypto::internal
