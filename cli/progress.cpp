/*
 * Draws one status line on standard error and erases it again. update() and note() ask due()
 * whether to redraw, then hand their text to draw(), which records the width on screen and which
 * object drew it. That record lets clear_shown() erase the line for code that holds no Progress.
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

// The one line on the terminal that is drawn over: at most one Progress shows at a time.
Progress* g_shown = nullptr;

}  // namespace

Progress::Progress(std::string label)
    : label_(std::move(label)),
      terminal_(util::stderr_is_terminal()),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { clear(); }

void Progress::update(std::uint64_t done, std::uint64_t total) {
  // due() comes last because a yes from it also records the draw time. Finished work passes
  // whatever the interval, so the full total gets shown.
  if (!terminal_ || total < kProgressThreshold || !due(done >= total)) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? mebibytes(done) / seconds : 0.0;
  // 30 of 90 MiB after 10 s is 3 MiB/s, so 60 MiB take 20 s, shown as 0:20. A zero rate shows no
  // time left instead of dividing by zero.
  const double left = rate > 0 ? mebibytes(total - done) / rate : 0.0;
  const long long whole = std::llround(left);
  char text[128];
  std::snprintf(text, sizeof text, "%.1f of %.1f MiB, %.1f MiB/s, %lld:%02lld left",
                mebibytes(done), mebibytes(total), rate, whole / 60, whole % 60);
  draw(text);
}

void Progress::note(const std::string& what) {
  if (!terminal_) return;
  if (drawn_ == 0 && std::chrono::steady_clock::now() - start_ < kRedrawInterval) return;
  if (due(false)) draw(what);
}

void Progress::clear_shown() {
  if (g_shown != nullptr) g_shown->clear();
}

bool Progress::due(bool last) {
  const auto now = std::chrono::steady_clock::now();
  // With nothing on screen a draw is due at once, so a line cleared for other output returns at
  // the next update.
  if (drawn_ != 0 && !last && now - last_draw_ < kRedrawInterval) return false;
  last_draw_ = now;
  return true;
}

void Progress::draw(const std::string& text) {
  const std::string line = label_ + ": " + text;
  // Blanks over what a longer line drew before, then back to its end.
  const std::size_t pad = drawn_ > line.size() ? drawn_ - line.size() : 0;
  std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
  std::fflush(stderr);
  // The blanks count too, as the cursor stops after them: 30 characters drawn over 40 keep the
  // width at 40.
  drawn_ = line.size() + pad;
  g_shown = this;
}

void Progress::clear() {
  if (drawn_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_), "");
  std::fflush(stderr);
  drawn_ = 0;
  // Another Progress may have drawn since, and its claim must stand. The destructor passes here
  // too, so the pointer never outlives its object.
  if (g_shown == this) g_shown = nullptr;
}

}  // namespace karvelt::cli
