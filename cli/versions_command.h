// karvelt versions NAME [--json]
#ifndef KARVELT_CLI_VERSIONS_COMMAND_H_
#define KARVELT_CLI_VERSIONS_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Lists every version kept of an owned item with the copies of each that other nodes hold.
void add_versions_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_VERSIONS_COMMAND_H_
