// The operator's terminal: whether standard error shows on one, and asking on it for a line that
// is not echoed.
//
// Threads: stderr_is_terminal may run on several threads at once; a Terminal belongs to one
// thread at a time.
#ifndef KARVELT_UTIL_TERMINAL_H_
#define KARVELT_UTIL_TERMINAL_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace karvelt::util {

// Whether standard error goes to a terminal (a console on Windows), where a line redrawn in
// place makes sense; false for a pipe, a file or the null device.
bool stderr_is_terminal();

// The process's terminal, open for asking: /dev/tty on POSIX, whatever the standard streams
// were redirected to; the console's input and screen buffers on Windows. Move-only; closed when
// dropped.
class Terminal {
 public:
  // nullopt when the process has no terminal (a daemon, a service, a job without one).
  static std::optional<Terminal> open();

  Terminal(Terminal&& other) noexcept;
  Terminal& operator=(Terminal&& other) noexcept;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // Shows `prompt`, reads one line with echo off and ends the line shown. What was typed before
  // the prompt showed is discarded. The line comes back without its line end ("\n", "\r\n"), as
  // UTF-8, cut to its first `limit` bytes (on Windows at a character boundary). Echo is turned
  // back on however the read ends. A failed or ended read gives what came before it. The text is
  // built in place, never copied on the way, so the caller can wipe the one copy of a secret.
  std::string read_hidden_line(std::string_view prompt, std::size_t limit);

 private:
  struct Handles;
  explicit Terminal(std::unique_ptr<Handles> handles);

  std::unique_ptr<Handles> handles_;
};

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_TERMINAL_H_
