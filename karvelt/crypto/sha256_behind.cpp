#include <algorithm>
#include <system_error>

#include "karvelt/crypto/sha256_behind_internal.h"

namespace karvelt::crypto::internal {
namespace {

constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

}  // namespace

Sha256Behind::~Sha256Behind() { stop(); }

void Sha256Behind::update(std::span<const std::uint8_t> piece) {
  if (!behind()) {
    hash_.update(piece);
    return;
  }
  std::unique_lock lock(mutex_);
  wait_for_room(lock);
  pending_.push_back(piece);
  changed_.notify_all();
}

void Sha256Behind::update_copy(std::span<const std::uint8_t> piece) {
  if (!behind()) {
    hash_.update(piece);
    return;
  }
  if (copies_.empty()) copies_.resize(behind_ + 1);
  while (!piece.empty()) {
    const std::span<const std::uint8_t> part = piece.first(std::min(piece.size(), kCopyPiece));
    piece = piece.subspan(part.size());
    Bytes& copy = copies_[copy_turn_];
    copy_turn_ = (copy_turn_ + 1) % copies_.size();
    std::unique_lock lock(mutex_);
    // Room for one more piece means the one that used this buffer before has been hashed.
    wait_for_room(lock);
    lock.unlock();
    copy.assign(part.begin(), part.end());
    lock.lock();
    pending_.push_back(copy);
    changed_.notify_all();
  }
}

void Sha256Behind::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_.empty() || failure_; });
  throw_failure();
}

Sha256Digest Sha256Behind::finish() {
  wait();
  stop();
  return hash_.finish();
}

bool Sha256Behind::behind() {
  if (!helper_.joinable() && !inline_) {
    try {
      helper_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      inline_ = true;  // no thread to be had: one core does it all
    }
  }
  return !inline_;
}

void Sha256Behind::wait_for_room(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return pending_.size() < behind_ || failure_; });
  throw_failure();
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
