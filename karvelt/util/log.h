// The host program's log: the library hands it lines with a level; the host
// decides where they go and how they look.
//
// Threads: the sink is the process's: set_log_sink is called before any other call, from one
// thread. Setting it while calls run on other threads is safe: a line goes to the old or the new
// sink, and a replaced sink may still get the lines of calls already past the switch. Calls on
// several threads may log at once, so a sink must take lines from several threads.
#ifndef KARVELT_UTIL_LOG_H_
#define KARVELT_UTIL_LOG_H_

#include <functional>
#include <string_view>

namespace karvelt::util {

// The levels the library writes at. Only information lines are written today.
enum class LogLevel { kInformation };

// Receives one whole line (without a line end) and its level.
using LogSink = std::function<void(LogLevel level, std::string_view line)>;

// Installs `sink` for the rest of the process; an empty sink removes it. Without
// a sink, log lines go nowhere: the library never writes them to standard
// output or standard error on its own.
void set_log_sink(LogSink sink);

// Hands `line` to the installed sink, if any.
void log_line(LogLevel level, std::string_view line);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_LOG_H_
