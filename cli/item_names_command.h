// karvelt item-names: a hidden subcommand for the completion scripts, which ask it for the names
// of the node's owned items. Reads the node database only; writes nothing.
#ifndef KARVELT_CLI_ITEM_NAMES_COMMAND_H_
#define KARVELT_CLI_ITEM_NAMES_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Registers the subcommand on `app`. It prints every owned item's name, in id order, each ended
// by a NUL byte: a name may hold any other character, a line end included.
void add_item_names_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_ITEM_NAMES_COMMAND_H_
