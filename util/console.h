// The one console stream every message of the library goes through.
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

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_CONSOLE_H_
