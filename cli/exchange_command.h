// karvelt exchange OTHER_NODE_FOLDER [--rounds N] [--json]
#ifndef KARVELT_CLI_EXCHANGE_COMMAND_H_
#define KARVELT_CLI_EXCHANGE_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Runs swicharoos with the node of another folder on this machine until one does not complete
// or the rounds are used up.
void add_exchange_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_EXCHANGE_COMMAND_H_
