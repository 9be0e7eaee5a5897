// karvelt init DIR [--generate]
#ifndef KARVELT_CLI_INIT_COMMAND_H_
#define KARVELT_CLI_INIT_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Makes a folder a node folder: copies the setup command installed beside this executable into
// it and runs the copy there, whose module directory is then the node folder. `needs_no_node`
// becomes true when the parsed command is init, which works without a node folder.
void add_init_command(CLI::App& app, Action& action, bool& needs_no_node);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_INIT_COMMAND_H_
