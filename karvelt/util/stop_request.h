// The operator's request that a long-running command stop: SIGINT or SIGTERM on POSIX systems;
// Ctrl+C, Ctrl+Break, the console window's close or the system's shutdown on Windows.
//
// Threads: catch_stop_requests is called once, from the main thread, before other threads start;
// stop_requested may be called on any thread.
#ifndef KARVELT_UTIL_STOP_REQUEST_H_
#define KARVELT_UTIL_STOP_REQUEST_H_

namespace karvelt::util {

// What a stop request after the first does.
enum class RepeatedStop {
  kRemembered,   // nothing more: the command ends in its own time
  kEndsProcess,  // ends the process as if no request were caught, for a command that may not
                 // reach its next check soon (its data survive a kill)
};

// From here on a stop request no longer ends the process: it is only remembered, for the
// command to end itself in order; later ones as `repeated` says. Calls the system are
// interrupted by are resumed (POSIX systems) or not affected (Windows). Throws
// std::system_error when the system refuses.
void catch_stop_requests(RepeatedStop repeated = RepeatedStop::kRemembered);

// True once a stop request came after catch_stop_requests.
bool stop_requested();

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_STOP_REQUEST_H_
