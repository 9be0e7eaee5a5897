// Pipe streams of util/pipe.h on Windows.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/pipe.h"

namespace karvelt::util {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kPieceSize = DWORD{64} << 10;

[[noreturn]] void fail(const char* what) {
  const DWORD error = GetLastError();
  throw PipeError(std::string("pipe ") + what + " failed: Windows error " + std::to_string(error));
}

[[noreturn]] void time_out(const char* what, std::chrono::milliseconds limit) {
  throw PipeTimeout(std::string("the pipe ") + what + " for " + std::to_string(limit.count()) +
                    " ms");
}

bool is_pipe(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_PIPE; }

// Anonymous pipes have no overlapped I/O and no wait for readability: the bytes waiting are
// asked for until some are there, the other end has closed (true either way) or `limit` passed.
bool wait_readable(HANDLE handle, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  DWORD pause = 0;
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return true;
      fail("peek");
    }
    if (waiting > 0) return true;
    if (Clock::now() >= deadline) return false;
    // Answers in a conversation come within a few milliseconds: ask often at first.
    Sleep(pause);
    pause = std::min<DWORD>(pause + 1, 10);
  }
}

// Cancels the blocking writes of the thread that made it once one has waited for `limit`.
// WriteFile on an anonymous pipe blocks until the reader makes room, and only
// CancelSynchronousIo from another thread ends such a call. Joined when dropped.
class WriteWatchdog {
 public:
  WriteWatchdog(HANDLE writer, std::chrono::milliseconds limit)
      : writer_(writer), limit_(limit), thread_([this] { watch(); }) {}
  WriteWatchdog(const WriteWatchdog&) = delete;
  WriteWatchdog& operator=(const WriteWatchdog&) = delete;
  ~WriteWatchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  // Called before each write: the limit counts from here.
  void writing() {
    const std::lock_guard lock(mutex_);
    started_ = Clock::now();
  }
  bool cancelled() {
    const std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      const Clock::time_point deadline = started_ + limit_;
      if (Clock::now() < deadline) {
        changed_.wait_until(lock, deadline);
        continue;
      }
      cancelled_ = true;
      // The writer may be between two calls, with nothing to cancel: cancel until it stops.
      CancelSynchronousIo(writer_);
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

  HANDLE writer_;
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point started_ = Clock::now();
  bool done_ = false;
  bool cancelled_ = false;
  std::thread thread_;  // last: it starts once every member it reads is made
};

// Writes `bytes` whole, cancelled by `watchdog` when there is one.
void write_all(HANDLE handle, std::span<const std::uint8_t> bytes, WriteWatchdog* watchdog,
               std::chrono::milliseconds limit) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() < kPieceSize ? static_cast<DWORD>(bytes.size()) : kPieceSize;
    DWORD n = 0;
    if (watchdog) {
      if (watchdog->cancelled()) time_out("took nothing", limit);
      watchdog->writing();
    }
    if (!WriteFile(handle, bytes.data(), piece, &n, nullptr)) {
      if (watchdog && GetLastError() == ERROR_OPERATION_ABORTED) time_out("took nothing", limit);
      fail("write");
    }
    bytes = bytes.subspan(n);
  }
}

}  // namespace

PipeSource::PipeSource(PipeHandle handle, std::chrono::milliseconds limit)
    : handle_(handle), limit_(limit), buffer_(kPieceSize) {}

std::span<const std::uint8_t> PipeSource::next() {
  if (ended_) return {};
  const HANDLE handle = static_cast<HANDLE>(handle_);
  DWORD size = kPieceSize;
  if (is_pipe(handle)) {
    if (!wait_readable(handle, limit_)) time_out("brought nothing", limit_);
    DWORD waiting = 0;
    // No more than is waiting, so that the read cannot block; 0 when the writer has closed.
    if (PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
      size = std::min(waiting, kPieceSize);
    }
  }
  DWORD n = 0;
  if (!ReadFile(handle, buffer_.data(), size, &n, nullptr)) {
    // The writing end closed: the end of the stream, as a read of 0 bytes is on POSIX.
    if (GetLastError() != ERROR_BROKEN_PIPE) fail("read");
    n = 0;
  }
  if (n == 0) {
    ended_ = true;
    return {};
  }
  return {buffer_.data(), static_cast<std::size_t>(n)};
}

void PipeSink::append(std::span<const std::uint8_t> bytes) {
  const HANDLE handle = static_cast<HANDLE>(handle_);
  if (bytes.empty() || !is_pipe(handle)) return write_all(handle, bytes, nullptr, limit_);
  HANDLE thread = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    fail("DuplicateHandle");
  }
  const UniqueHandle writer = owned_handle(thread);
  std::optional<WriteWatchdog> watchdog;
  try {
    watchdog.emplace(writer.get(), limit_);
  } catch (const std::system_error&) {
    // No thread to be had: the write goes out unwatched rather than not at all.
  }
  write_all(handle, bytes, watchdog ? &*watchdog : nullptr, limit_);
}

PipeHandle standard_input_handle() { return GetStdHandle(STD_INPUT_HANDLE); }

PipeHandle standard_output_handle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace karvelt::util
