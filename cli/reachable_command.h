// karvelt reachable
#ifndef KARVELT_CLI_REACHABLE_COMMAND_H_
#define KARVELT_CLI_REACHABLE_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Dials the node's own recorded address and checks that its own key answers there: the routing
// check the setup notice asks for. Exit status 0 when it does, 1 with the transport's line when
// not.
void add_reachable_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_REACHABLE_COMMAND_H_
