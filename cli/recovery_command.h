// karvelt recovery export FILE | import FILE [--passphrase-file F]
#ifndef KARVELT_CLI_RECOVERY_COMMAND_H_
#define KARVELT_CLI_RECOVERY_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Writes the node's recovery bundle, or imports one. `makes_node` becomes true when the parsed
// command is an import, which may make the node in a folder without a node database.
void add_recovery_command(CLI::App& app, Action& action, bool& makes_node);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_RECOVERY_COMMAND_H_
