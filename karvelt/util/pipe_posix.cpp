// Pipe streams of util/pipe.h on POSIX systems.
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "karvelt/util/pipe.h"
#include "karvelt/util/pipe_internal.h"

namespace karvelt::util {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPieceSize = std::size_t{64} << 10;

[[noreturn]] void fail(const char* what) {
  throw PipeError(std::string("pipe ") + what + " failed: " + std::strerror(errno));
}

// True once `fd` is ready for `events` (or its other end has closed, which the next read or
// write tells), false when `limit` passed first.
bool wait_ready(int fd, short events, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, events, 0};
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) fail("poll");
    if (ready == 0 && Clock::now() >= deadline) return false;
  }
}

[[noreturn]] void time_out(const char* what, std::chrono::milliseconds limit) {
  throw PipeTimeout(std::string("the pipe ") + what + " for " + std::to_string(limit.count()) +
                    " ms");
}

}  // namespace

PipeSource::PipeSource(PipeHandle handle, std::chrono::milliseconds limit)
    : handle_(handle), limit_(limit), buffer_(kPieceSize) {}

std::span<const std::uint8_t> PipeSource::next() {
  if (ended_) return {};
  if (!wait_ready(handle_, POLLIN, limit_)) time_out("brought nothing", limit_);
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
    if (!wait_ready(handle_, POLLOUT, limit_)) time_out("took nothing", limit_);
    // A pipe ready for writing has room for PIPE_BUF bytes at least, so a write of no more
    // cannot block, though the descriptor (standard output, shared) stays in blocking mode.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), PIPE_BUF);
    const ssize_t n = ::write(handle_, bytes.data(), piece);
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
