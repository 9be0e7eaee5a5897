/*
 * Keeps one status line current on standard error. update decides whether to draw, and drawn_
 * tells the destructor whether there is a line to end.
 */
#include "cli/progress.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "karvelt/util/terminal.h"

namespace karvelt::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

Progress::Progress(std::string label)
    : label_(std::move(label)),
      terminal_(util::stderr_is_terminal()),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  if (drawn_) std::fputc('\n', stderr);
}

void Progress::update(std::uint64_t done, std::uint64_t total) {
  if (!terminal_ || total < kProgressThreshold) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once, and a call with done equal to total skips the interval, so the
  // final figures appear.
  if (drawn_ && done < total && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  draw(done, total);
}

void Progress::draw(std::uint64_t done, std::uint64_t total) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? mebibytes(done) / seconds : 0.0;
  // Uses the average rate since construction: 100 of 400 MiB after 50 s is 2 MiB/s, so 150 s
  // remain, shown as 2:30. The subtraction is unsigned, so done must not exceed total.
  const double left = rate > 0 ? mebibytes(total - done) / rate : 0.0;
  const long long whole = std::llround(left);
  std::fprintf(stderr, "\r%s: %.1f of %.1f MiB, %.1f MiB/s, %lld:%02lld left  ", label_.c_str(),
               mebibytes(done), mebibytes(total), rate, whole / 60, whole % 60);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace karvelt::cli
