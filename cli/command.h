// What every subcommand group of the operator command shares: the action a parsed command line
// chose, the exit statuses and the failure that ends a command with one "#Error:" line.
#ifndef KARVELT_CLI_COMMAND_H_
#define KARVELT_CLI_COMMAND_H_

#include <functional>

#include "karvelt/util/error.h"

namespace karvelt::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// As a shell reports a command ended by SIGINT: 128 + 2.
inline constexpr int kExitInterrupted = 130;

// The work a subcommand asked for, run once the node folder is entered. Returns the exit status.
using Action = std::function<int()>;

// A failure the operator can act on; main prints "#Error: <what>" and exits with kExitFailure.
class CommandError : public Error {
 public:
  using Error::Error;
};

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_COMMAND_H_
