// What the pipe streams, the child processes and run_program share on POSIX systems. Not
// installed.
#ifndef KARVELT_UTIL_PIPE_INTERNAL_H_
#define KARVELT_UTIL_PIPE_INTERNAL_H_

#include <filesystem>
#include <string_view>

#include "karvelt/util/files.h"

namespace karvelt::util {

// Makes a write to a pipe without reader fail with EPIPE instead of ending the process.
void ignore_broken_pipe_signal();

// The two ends of a new pipe.
struct PipeEnds {
  FileDescriptor read;
  FileDescriptor write;
};

// A new pipe whose ends are both closed on exec: a child receives only what is put in place of
// its standard descriptors or what it writes to before its exec. Throws filesystem_error with the
// message `what`, naming `file`, when the system gives no pipe.
PipeEnds make_close_on_exec_pipe(std::string_view what, const std::filesystem::path& file);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PIPE_INTERNAL_H_
