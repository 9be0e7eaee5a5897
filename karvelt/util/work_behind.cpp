#include <algorithm>
#include <system_error>
#include <utility>

#include "karvelt/util/work_behind_internal.h"

namespace karvelt::util {

WorkBehind::WorkBehind(Work work, std::size_t behind)
    : work_(std::move(work)), behind_(std::max<std::size_t>(behind, 1)) {}

WorkBehind::~WorkBehind() { stop(); }

bool WorkBehind::start() {
  if (helper_.joinable()) return true;
  try {
    helper_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void WorkBehind::wait_for_room() {
  std::unique_lock lock(mutex_);
  wait_for_room(lock);
}

void WorkBehind::push(std::span<const std::uint8_t> piece) {
  std::unique_lock lock(mutex_);
  wait_for_room(lock);
  pending_.push_back(piece);
  changed_.notify_all();
}

void WorkBehind::wait_for_room(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return pending_.size() < behind_ || failure_; });
  throw_failure();
}

void WorkBehind::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_.empty() || failure_; });
  throw_failure();
}

void WorkBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    const std::span<const std::uint8_t> piece = pending_.front();
    lock.unlock();
    try {
      work_(piece);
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

void WorkBehind::stop() {
  if (!helper_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  helper_.join();
}

void WorkBehind::throw_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace karvelt::util
