// Ctrl-C (SIGINT, SIGTERM; the console's control events on Windows) during a command that
// changes data: the command ends at its next check, says in one line what it left as it was,
// and exits with kExitInterrupted. A second request ends the process at once, which the data
// survive as they survive a kill.
#ifndef KARVELT_CLI_INTERRUPTION_H_
#define KARVELT_CLI_INTERRUPTION_H_

#include <functional>
#include <stdexcept>
#include <string>

namespace karvelt::cli {

// The end of an interrupted command; what() says what was left as it was ("doc left at version
// 1"), and main prints "interrupted: <what>" on standard error.
class Interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Interrupted when a stop was requested: called between steps and from the library's
// progress callbacks, whose throw undoes the step under way.
void check_interruption();

// Runs `work` with stop requests caught. When one ends it, at a check or by a failure it caused
// (the other side of an exchange, ended by the same Ctrl-C), throws Interrupted with `left()`.
// A request that came too late to stop anything lets the result stand.
int run_interruptible(const std::function<int()>& work, const std::function<std::string()>& left);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_INTERRUPTION_H_
