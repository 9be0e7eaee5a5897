// karvelt config list | get NAME | set NAME VALUE
#ifndef KARVELT_CLI_CONFIG_COMMAND_H_
#define KARVELT_CLI_CONFIG_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Shows and edits the node's settings, refusing names that are not settings of the node and
// values of the wrong kind.
void add_config_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_CONFIG_COMMAND_H_
