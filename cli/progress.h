// Progress of a long transfer on standard error: bytes done, rate and time left.
#ifndef KARVELT_CLI_PROGRESS_H_
#define KARVELT_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace karvelt::cli {

// Transfers below this size finish too fast for progress to help.
inline constexpr std::uint64_t kProgressThreshold = std::uint64_t{4} << 20;

// Draws one line on standard error, rewritten in place, and ends it when dropped. Shows nothing
// when standard error is not a terminal (a pipe, a file, a log) or the total is below
// kProgressThreshold. One thread at a time.
class Progress {
 public:
  explicit Progress(std::string label);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  // `done` bytes of `total` are through; redraws at most four times a second.
  void update(std::uint64_t done, std::uint64_t total);

 private:
  void draw(std::uint64_t done, std::uint64_t total);

  std::string label_;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_PROGRESS_H_
