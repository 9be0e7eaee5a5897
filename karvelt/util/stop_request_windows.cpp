#include <windows.h>

#include <atomic>
#include <system_error>

#include "karvelt/util/stop_request.h"

namespace karvelt::util {
namespace {

std::atomic<bool> stop{false};
std::atomic<bool> repeat_ends_process{false};

// The system calls this on a thread of its own. For the close and shutdown events the process
// ends anyway once it returns; what the command finished by then stays finished.
BOOL WINAPI remember_stop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // FALSE hands the event on to the system's own handler, which ends the process.
      return stop.exchange(true) && repeat_ends_process.load() ? FALSE : TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void catch_stop_requests(RepeatedStop repeated) {
  repeat_ends_process.store(repeated == RepeatedStop::kEndsProcess);
  if (!::SetConsoleCtrlHandler(remember_stop, TRUE)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "SetConsoleCtrlHandler");
  }
}

bool stop_requested() { return stop.load(); }

}  // namespace karvelt::util
