#include <signal.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "karvelt/util/stop_request.h"

namespace karvelt::util {
namespace {

// A lock-free atomic is what a signal handler may set.
std::atomic<bool> stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<bool> repeat_ends_process{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void remember_stop(int signal_number) {
  if (stop.exchange(true) && repeat_ends_process.load()) {
    // Both are async-signal-safe; the signal, blocked while its handler runs, is delivered to
    // its default action as the handler returns.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
}

}  // namespace

void catch_stop_requests(RepeatedStop repeated) {
  repeat_ends_process.store(repeated == RepeatedStop::kEndsProcess);
  struct sigaction action {};
  action.sa_handler = remember_stop;
  sigemptyset(&action.sa_mask);
  // Reads, writes and fsync on other threads go on; the waits for a peer retry an interrupted
  // poll themselves.
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM}) {
    if (::sigaction(signal_number, &action, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "sigaction");
    }
  }
}

bool stop_requested() { return stop.load(); }

}  // namespace karvelt::util
