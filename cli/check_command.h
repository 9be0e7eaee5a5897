// karvelt check [--json]
#ifndef KARVELT_CLI_CHECK_COMMAND_H_
#define KARVELT_CLI_CHECK_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Prints the node's health report; exit status 0 when healthy, 1 when something needs attention.
void add_check_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_CHECK_COMMAND_H_
