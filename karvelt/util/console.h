// The one console stream every message of the library goes through.
//
// Threads: the console is the process's: set_console is called before any other call, from one
// thread, and prepare_console once, first in main. Setting it while calls run on other threads is
// safe (a line goes whole to the old or the new stream). Calls on several threads may print at
// once: each line is one write, whole on standard output; a stream given to set_console must then
// take writes from several threads itself (a std::ostringstream does not).
#ifndef KARVELT_UTIL_CONSOLE_H_
#define KARVELT_UTIL_CONSOLE_H_

#include <ostream>
#include <string_view>

namespace karvelt::util {

// Standard output unless a host or a test redirected it with set_console.
std::ostream& console();

// Points the console at `stream` (not owned; it must outlive its use), or back
// at standard output when `stream` is nullptr.
void set_console(std::ostream* stream);

// Writes `line` and a line end in one piece and flushes, so a message is never
// interleaved with or held back behind later output.
void print_line(std::string_view line);

// Readies the process's standard streams for the library's output; a command calls it first in
// main. On Windows the console takes UTF-8 both ways (the code pages it had come back when the
// process exits normally) and standard output and standard error pass "\n" through unchanged,
// so output taken into a file or a pipe is byte for byte what POSIX systems write. Nothing to do
// elsewhere.
void prepare_console();

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_CONSOLE_H_
