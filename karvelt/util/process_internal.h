// The running process's id, to name what a process leaves while it works, and whether another
// still runs, to recognise what a killed one left. Not installed.
#ifndef KARVELT_UTIL_PROCESS_INTERNAL_H_
#define KARVELT_UTIL_PROCESS_INTERNAL_H_

namespace karvelt::util {

// The id of the running process.
int current_process_id();

// True while the process `pid` runs (also when it belongs to another user).
bool process_runs(int pid);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PROCESS_INTERNAL_H_
