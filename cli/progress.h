// Progress of a long piece of work on standard error: bytes done, rate and time left, or what
// has been gone through so far.
#ifndef KARVELT_CLI_PROGRESS_H_
#define KARVELT_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace karvelt::cli {

// Transfers below this size finish too fast for progress to help.
inline constexpr std::uint64_t kProgressThreshold = std::uint64_t{4} << 20;

// Draws one line on standard error, rewritten in place, and clears it when dropped, so that the
// next line starts on an empty one. Shows nothing when standard error is not a terminal (a pipe,
// a file, a log) or the total is below kProgressThreshold. One thread at a time.
class Progress {
 public:
  explicit Progress(std::string label);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  // `done` bytes of `total` are through; redraws at most four times a second.
  void update(std::uint64_t done, std::uint64_t total);

  // Work without a known total, described by `what` ("1,204 files, 31.5 MB"); drawn at most four
  // times a second and only once the work has taken a quarter of a second.
  void note(const std::string& what);

  // Clears the line a Progress has drawn, if any: called before any other line is written.
  static void clear_shown();

 private:
  bool due(bool last);
  void draw(const std::string& text);
  void clear();

  std::string label_;
  bool terminal_;
  std::size_t drawn_ = 0;  // the width of the line shown, 0 when none is
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_PROGRESS_H_
