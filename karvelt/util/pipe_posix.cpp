// Pipe streams of util/pipe.h on POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "karvelt/util/pipe.h"
#include "karvelt/util/pipe_internal.h"

namespace karvelt::util {
namespace {

constexpr std::size_t kPieceSize = std::size_t{64} << 10;

[[noreturn]] void fail(const char* what) {
  throw PipeError(std::string("pipe ") + what + " failed: " + std::strerror(errno));
}

}  // namespace

PipeSource::PipeSource(PipeHandle handle) : handle_(handle), buffer_(kPieceSize) {}

std::span<const std::uint8_t> PipeSource::next() {
  if (ended_) return {};
  for (;;) {
    const ssize_t n = ::read(handle_, buffer_.data(), buffer_.size());
    if (n > 0) return {buffer_.data(), static_cast<std::size_t>(n)};
    if (n == 0) {
      ended_ = true;
      return {};
    }
    if (errno != EINTR) fail("read");
  }
}

void PipeSink::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void ignore_broken_pipe_signal() {
  // A reader that has gone must be a failed write the caller sees, not the end of the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

PipeHandle standard_input_handle() { return STDIN_FILENO; }

PipeHandle standard_output_handle() {
  ignore_broken_pipe_signal();
  return STDOUT_FILENO;
}

}  // namespace karvelt::util
