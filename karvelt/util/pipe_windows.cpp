// Pipe streams of util/pipe_stream_internal.h on Windows.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/pipe_stream_internal.h"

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

// Cancels the blocking ReadFile or WriteFile of the thread that made it once that call has
// waited for `limit`. Anonymous pipes have no overlapped I/O and no wait for readiness (and
// PeekNamedPipe does not work on every pipe a process may be handed): only CancelSynchronousIo
// from another thread ends such a call. One helper thread per read or write, joined when this is
// dropped, so that nothing outlives the call.
class CallWatchdog {
 public:
  CallWatchdog(HANDLE caller, std::chrono::milliseconds limit)
      : caller_(caller), limit_(limit), thread_([this] { watch(); }) {}
  CallWatchdog(const CallWatchdog&) = delete;
  CallWatchdog& operator=(const CallWatchdog&) = delete;
  ~CallWatchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  // Called before each blocking call: the limit counts from here. False once a call was
  // cancelled: the caller stops.
  bool calling() {
    const std::lock_guard lock(mutex_);
    started_ = Clock::now();
    return !cancelled_;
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
      if (!cancelled_ && Clock::now() < deadline) {
        changed_.wait_until(lock, deadline);
        continue;
      }
      cancelled_ = true;
      // The caller may not be inside the call yet, with nothing to cancel: cancel until it
      // returns.
      CancelSynchronousIo(caller_);
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

  HANDLE caller_;
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point started_ = Clock::now();
  bool done_ = false;
  bool cancelled_ = false;
  std::thread thread_;  // last: it starts once every member it reads is made
};

// A handle of the calling thread for its watchdog.
UniqueHandle this_thread_handle() {
  HANDLE thread = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    fail("DuplicateHandle");
  }
  return owned_handle(thread);
}

// Puts a watchdog over the calls of this thread (`caller`) on `handle` in `watchdog` when
// `handle` is a pipe (a file cannot keep its reader or writer waiting); none where no thread can
// be had: the call then goes on unwatched rather than not at all.
void watch_calls(std::optional<CallWatchdog>& watchdog, HANDLE handle, HANDLE caller,
                 std::chrono::milliseconds limit) {
  if (!is_pipe(handle)) return;
  try {
    watchdog.emplace(caller, limit);
  } catch (const std::system_error&) {
    watchdog.reset();
  }
}

}  // namespace

PipeSource::PipeSource(PipeHandle handle, std::chrono::milliseconds limit)
    : handle_(handle), limit_(limit), buffer_(kPieceSize) {}

std::span<const std::uint8_t> PipeSource::next() {
  if (ended_) return {};
  const HANDLE handle = static_cast<HANDLE>(handle_);
  const UniqueHandle caller = this_thread_handle();
  DWORD n = 0;
  DWORD error = ERROR_SUCCESS;
  {
    std::optional<CallWatchdog> watchdog;
    watch_calls(watchdog, handle, caller.get(), limit_);
    if (watchdog) watchdog->calling();
    if (!ReadFile(handle, buffer_.data(), kPieceSize, &n, nullptr)) {
      // Taken at once: joining the watchdog may change the thread's last error.
      error = GetLastError();
      if (watchdog && watchdog->cancelled()) time_out("brought nothing", limit_);
    }
  }
  if (error != ERROR_SUCCESS) {
    // The writing end closed: the end of the stream, as a read of 0 bytes is on POSIX.
    SetLastError(error);
    if (error != ERROR_BROKEN_PIPE) fail("read");
    n = 0;
  }
  if (n == 0) {
    ended_ = true;
    return {};
  }
  return {buffer_.data(), static_cast<std::size_t>(n)};
}

PipeSink::PipeSink(PipeHandle handle, std::chrono::milliseconds limit)
    : handle_(handle), limit_(limit), writer_(handle) {}

// Windows writes through the handle given: nothing of its own to let go of.
PipeSink::~PipeSink() = default;

void PipeSink::finish() {}

// A reader that took nothing for the whole limit is not waited for again: the next write (the
// abort that would tell it why, say) fails at once instead of waiting the limit once more.
void PipeSink::give_up() {
  timed_out_ = true;
  time_out("took nothing", limit_);
}

void PipeSink::append(std::span<const std::uint8_t> bytes) {
  if (timed_out_) give_up();
  if (bytes.empty()) return;
  const HANDLE handle = static_cast<HANDLE>(handle_);
  const UniqueHandle caller = this_thread_handle();
  std::optional<CallWatchdog> watchdog;
  watch_calls(watchdog, handle, caller.get(), limit_);
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() < kPieceSize ? static_cast<DWORD>(bytes.size()) : kPieceSize;
    DWORD n = 0;
    if (watchdog && !watchdog->calling()) give_up();
    if (!WriteFile(handle, bytes.data(), piece, &n, nullptr)) {
      const DWORD error = GetLastError();  // the watchdog's lock may change it
      if (watchdog && watchdog->cancelled()) give_up();
      SetLastError(error);
      fail("write");
    }
    bytes = bytes.subspan(n);
  }
}

PipeHandle standard_input_handle() { return GetStdHandle(STD_INPUT_HANDLE); }

PipeHandle standard_output_handle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace karvelt::util
