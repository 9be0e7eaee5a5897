#include <algorithm>
#include <system_error>

#include "karvelt/util/write_behind_internal.h"

namespace karvelt::util {

WriteBehind::WriteBehind(ByteSink& out, std::size_t behind, bool threaded)
    : out_(out), behind_(std::max<std::size_t>(behind, 1)), in_line_(!threaded) {}

WriteBehind::~WriteBehind() { stop(); }

void WriteBehind::append(std::span<const std::uint8_t> bytes) {
  if (!behind(bytes.empty())) {
    throw_failure();
    if (bytes.empty()) return;
    try {
      out_.append(bytes);
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
    return;
  }
  // An empty piece is queued like any other once the helper runs: the caller counts it among
  // the `behind` after which a buffer is free again.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_.size() < behind_ || failure_; });
  throw_failure();
  pending_.push_back(bytes);
  changed_.notify_all();
}

void WriteBehind::finish() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() || failure_; });
    throw_failure();
  }
  stop();
  out_.finish();
}

bool WriteBehind::behind(bool empty) {
  if (in_line_) return false;
  if (!helper_.joinable() && !empty && ++pieces_ > 1) {
    try {
      helper_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      in_line_ = true;  // no thread to be had: the caller writes
    }
  }
  return helper_.joinable();
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    const std::span<const std::uint8_t> piece = pending_.front();
    lock.unlock();
    try {
      out_.append(piece);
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

void WriteBehind::stop() {
  if (!helper_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  helper_.join();
}

void WriteBehind::throw_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace karvelt::util
