// A helper thread that works through pieces of a stream behind the caller, in order. Not
// installed: the library's hashes and writes of large files build on it.
#ifndef KARVELT_UTIL_WORK_BEHIND_INTERNAL_H_
#define KARVELT_UTIL_WORK_BEHIND_INTERNAL_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

namespace karvelt::util {

// Hands each piece pushed to `work` on one helper thread, in the order pushed, while the caller
// makes the next ones. At most `behind` pieces wait at a time (the one being worked on among
// them): push() waits for the oldest when that many do. The caller keeps a piece unchanged until
// it has pushed `behind` more (or wait() returned): with `behind` + 1 buffers used in turn, a
// buffer is free again when it comes round.
//
// An exception of `work` passes on from the push(), wait_for_room() or wait() that meets it, and
// from every such call after; the pieces still waiting are dropped. stop() and the destructor
// drop them too and wait only for the piece being worked on: `work` is not called once either
// has returned.
class WorkBehind {
 public:
  using Work = std::function<void(std::span<const std::uint8_t>)>;

  WorkBehind(Work work, std::size_t behind);
  WorkBehind(const WorkBehind&) = delete;
  WorkBehind& operator=(const WorkBehind&) = delete;
  ~WorkBehind();

  // Starts the helper unless it runs; false when no thread can be had, and pieces must be
  // worked on in line.
  bool start();
  bool running() const { return helper_.joinable(); }
  // Returns once fewer than `behind` pieces wait.
  void wait_for_room();
  // wait_for_room(), then queues `piece` for the helper, which must run.
  void push(std::span<const std::uint8_t> piece);
  // Returns once every piece pushed has been worked on.
  void wait();
  // No start() after it.
  void stop();

 private:
  void wait_for_room(std::unique_lock<std::mutex>& lock);
  void run();
  void throw_failure();  // with the mutex held

  Work work_;
  std::size_t behind_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::span<const std::uint8_t>> pending_;  // the front one is being worked on
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread helper_;
};

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_WORK_BEHIND_INTERNAL_H_
