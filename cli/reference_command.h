// karvelt generate-reference man|bash|zsh FILE: a hidden subcommand that writes the manual page
// or a shell completion script made from the command's own definitions. The build runs it, so
// what is installed cannot drift from --help.
#ifndef KARVELT_CLI_REFERENCE_COMMAND_H_
#define KARVELT_CLI_REFERENCE_COMMAND_H_

#include <string>

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Registers the subcommand on `app`, which it describes as it stands when the command runs, with
// whatever subcommands were added. `needs_no_node` becomes true when it is the parsed command.
void add_reference_command(CLI::App& app, Action& action, bool& needs_no_node,
                           const std::string& version);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_REFERENCE_COMMAND_H_
