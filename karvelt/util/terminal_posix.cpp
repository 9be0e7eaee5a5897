#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "karvelt/util/files.h"
#include "karvelt/util/terminal.h"

namespace karvelt::util {

struct Terminal::Handles {
  FileDescriptor tty;
};

namespace {

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Echo is turned back on however the read ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    active_ = ::tcgetattr(fd_, &saved_) == 0;
    if (!active_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH: what was typed before the prompt is not taken for the answer.
    ::tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<Terminal> Terminal::open() {
  // The controlling terminal itself, not standard input: a passphrase is typed by a person even
  // when the command's input is a pipe.
  FileDescriptor tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!tty.valid()) return std::nullopt;
  return Terminal(std::make_unique<Handles>(Handles{std::move(tty)}));
}

Terminal::Terminal(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
Terminal::Terminal(Terminal&& other) noexcept = default;
Terminal& Terminal::operator=(Terminal&& other) noexcept = default;
Terminal::~Terminal() = default;

std::string Terminal::read_hidden_line(std::string_view prompt, std::size_t limit) {
  const int fd = handles_->tty.get();
  std::string line;
  // Room for the whole line up front: a reallocation would leave a copy of a secret behind.
  line.reserve(limit);
  {
    // Echo goes off before the prompt shows, so nothing typed after the prompt is echoed or
    // discarded by the switch.
    const EchoOff quiet(fd);
    write_text(fd, prompt);
    char c = 0;
    while (line.size() < limit && ::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  }
  write_text(fd, "\n");
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace karvelt::util
