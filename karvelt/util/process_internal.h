// The running process: its id, to name what a process leaves while it works and to recognise
// what a killed one left, and the file it was started from. Not installed.
#ifndef KARVELT_UTIL_PROCESS_INTERNAL_H_
#define KARVELT_UTIL_PROCESS_INTERNAL_H_

#include <filesystem>

namespace karvelt::util {

// The id of the running process.
int current_process_id();

// True while the process `pid` runs (also when it belongs to another user).
bool process_runs(int pid);

// The executable file of the running process. Throws std::filesystem::filesystem_error when the
// system cannot tell.
std::filesystem::path executable_path();

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PROCESS_INTERNAL_H_
