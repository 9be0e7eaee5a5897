// karvelt status [--json], karvelt nodes [--json], karvelt fingers NAME [--json]
#ifndef KARVELT_CLI_STATUS_COMMAND_H_
#define KARVELT_CLI_STATUS_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// The node's state: the library's listings unchanged, or the same facts as one JSON document.
void add_status_commands(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_STATUS_COMMAND_H_
