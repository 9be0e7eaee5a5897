// Pipe streams of util/pipe_stream_internal.h on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/pipe_internal.h"
#include "karvelt/util/pipe_stream_internal.h"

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

namespace {

// A second, non-blocking end of the pipe that `fd` writes to, or -1. The descriptor given may
// share its open file (standard output) with other processes, so it is never made non-blocking
// itself; a pipe opened again through /proc is a file of its own. Only a pipe qualifies.
int open_private_writer(int fd) {
#ifdef __linux__
  struct stat given {};
  if (::fstat(fd, &given) != 0 || !S_ISFIFO(given.st_mode)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (writer >= 0 && (::fstat(writer, &opened) != 0 || opened.st_ino != given.st_ino ||
                      opened.st_dev != given.st_dev)) {
    ::close(writer);
    return -1;
  }
  return writer;
#else
  static_cast<void>(fd);
  return -1;
#endif
}

}  // namespace

PipeSink::PipeSink(PipeHandle handle, std::chrono::milliseconds limit)
    : handle_(handle), limit_(limit), writer_(open_private_writer(handle)) {
  owns_writer_ = writer_ >= 0;
  if (!owns_writer_) writer_ = handle_;
}

PipeSink::~PipeSink() { finish(); }

void PipeSink::finish() {
  if (!owns_writer_) return;
  ::close(writer_);
  owns_writer_ = false;
  writer_ = handle_;
}

// A reader that took nothing for the whole limit is not waited for again: the next write (the
// abort that would tell it why, say) fails at once instead of waiting the limit once more.
void PipeSink::give_up() {
  timed_out_ = true;
  time_out("took nothing", limit_);
}

void PipeSink::append(std::span<const std::uint8_t> bytes) {
  if (timed_out_) give_up();
  while (!bytes.empty()) {
    if (!wait_ready(writer_, POLLOUT, limit_)) give_up();
    // A pipe ready for writing has room for PIPE_BUF bytes at least: a blocking end is given no
    // more, so that it cannot block; the non-blocking one takes what fits of the whole piece,
    // which keeps the reader from being woken for every few kilobytes.
    const std::size_t piece =
        owns_writer_ ? bytes.size() : std::min<std::size_t>(bytes.size(), PIPE_BUF);
    const ssize_t n = ::write(writer_, bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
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

PipeEnds make_close_on_exec_pipe(std::string_view what, const std::filesystem::path& file) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_file_error(what, file, errno);
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

PipeHandle standard_input_handle() { return STDIN_FILENO; }

PipeHandle standard_output_handle() {
  ignore_broken_pipe_signal();
  return STDOUT_FILENO;
}

}  // namespace karvelt::util
