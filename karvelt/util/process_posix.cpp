// The process calls of util/process_internal.h on POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "karvelt/util/executable_path.h"
#include "karvelt/util/process_internal.h"

namespace karvelt::util {

int current_process_id() { return static_cast<int>(::getpid()); }

bool process_runs(int pid) {
  // Signal 0 only checks; EPERM means the process exists but is not ours to signal.
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::filesystem::path executable_path() { return std::filesystem::read_symlink("/proc/self/exe"); }

}  // namespace karvelt::util
