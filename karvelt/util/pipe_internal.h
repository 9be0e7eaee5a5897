// What the pipe streams and the child processes share on POSIX systems. Not installed.
#ifndef KARVELT_UTIL_PIPE_INTERNAL_H_
#define KARVELT_UTIL_PIPE_INTERNAL_H_

namespace karvelt::util {

// Makes a write to a pipe without reader fail with EPIPE instead of ending the process.
void ignore_broken_pipe_signal();

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PIPE_INTERNAL_H_
