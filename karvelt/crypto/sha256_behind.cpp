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
  if (filling_) hand_over_copy();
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
  if (copies_.empty()) {
    copies_.resize(behind_ + 1);
    for (Bytes& copy : copies_) copy.reserve(kCopyPiece);
  }
  while (!piece.empty()) {
    Bytes& copy = copies_[copy_turn_];
    if (!filling_) {
      // Room for one more piece means the one that used this buffer before has been hashed.
      std::unique_lock lock(mutex_);
      wait_for_room(lock);
      lock.unlock();
      copy.clear();
      filling_ = true;
    }
    const std::size_t part = std::min(piece.size(), kCopyPiece - copy.size());
    copy.insert(copy.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(part));
    piece = piece.subspan(part);
    if (copy.size() == kCopyPiece) hand_over_copy();
  }
}

void Sha256Behind::wait() {
  if (filling_) hand_over_copy();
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

void Sha256Behind::hand_over_copy() {
  const std::lock_guard lock(mutex_);
  pending_.push_back(copies_[copy_turn_]);
  changed_.notify_all();
  copy_turn_ = (copy_turn_ + 1) % copies_.size();
  filling_ = false;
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
