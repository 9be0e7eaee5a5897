#include "cli/passphrase.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "cli/command.h"
#include "crypto/secret_bytes.h"
#include "util/files.h"

namespace karvelt::cli {
namespace {

// A passphrase file is read up to here; a first line longer than that is cut.
constexpr std::size_t kMaxPassphraseBytes = 4096;

std::string strip_line_end(std::string text) {
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

std::string from_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(kMaxPassphraseBytes, '\0');
  if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in && !in.eof()) {
    crypto::WipeOnExit wipe(text);
    throw CommandError("cannot read the passphrase file " + file.string());
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string line = strip_line_end(text);
  crypto::WipeOnExit wipe(text);
  return line;
}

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

std::string ask(const util::FileDescriptor& tty, std::string_view prompt) {
  std::string line;
  {
    // Echo goes off before the prompt shows, so nothing typed after the prompt is echoed or
    // discarded by the switch.
    const EchoOff quiet(tty.get());
    write_text(tty.get(), prompt);
    char c = 0;
    while (line.size() < kMaxPassphraseBytes && ::read(tty.get(), &c, 1) == 1 && c != '\n') {
      line.push_back(c);
    }
  }
  write_text(tty.get(), "\n");
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace

std::string read_passphrase(const std::optional<std::filesystem::path>& file, bool confirm) {
  if (file) return from_file(*file);
  const util::FileDescriptor tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!tty.valid()) {
    throw CommandError("no terminal to ask for the passphrase on: use --passphrase-file FILE");
  }
  std::string first = ask(tty, "Passphrase of the recovery bundle: ");
  if (!confirm) return first;
  std::string second = ask(tty, "The same passphrase again: ");
  const crypto::WipeOnExit wipe(second);
  if (first != second) {
    crypto::WipeOnExit wipe_first(first);
    throw CommandError("the two passphrases differ");
  }
  return first;
}

}  // namespace karvelt::cli
