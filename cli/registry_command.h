// karvelt registry refresh NAME | show NAME [--json] | verify NAME
#ifndef KARVELT_CLI_REGISTRY_COMMAND_H_
#define KARVELT_CLI_REGISTRY_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Refreshes and republishes an owned item's address registry files, shows the holders they
// list, and compares them with the current holders.
void add_registry_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_REGISTRY_COMMAND_H_
