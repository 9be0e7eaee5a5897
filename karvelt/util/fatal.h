// Fatal stops: conditions that end the process at once with a fixed status.
//
// Threads: the handler is the process's: set_fatal_handler is called before any other call, from
// one thread; setting it while calls run on other threads is safe (a stop calls the old or the new
// handler). A fatal stop on any thread ends the whole process.
#ifndef KARVELT_UTIL_FATAL_H_
#define KARVELT_UTIL_FATAL_H_

#include <string_view>

namespace karvelt::util {

// Exit statuses of the fatal stops (a POSIX shell sees 255, 254 and 249).
inline constexpr int kExitDatabaseExists = -1;
inline constexpr int kExitDatabaseMissing = -2;
inline constexpr int kExitKeyPairMissing = -7;

// Called with the status after the line was printed. It must not return; the
// default calls std::exit(status).
using FatalHandler = void (*)(int status);

// Installs `handler` (nullptr restores the default). For hosts that must clean
// up first, and for tests that turn a stop into an exception.
void set_fatal_handler(FatalHandler handler);

// Prints `line` on the console, flushes it and hands `status` to the handler.
[[noreturn]] void fatal_stop(int status, std::string_view line);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_FATAL_H_
