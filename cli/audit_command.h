// karvelt audit OTHER_NODE_FOLDER [--json]
#ifndef KARVELT_CLI_AUDIT_COMMAND_H_
#define KARVELT_CLI_AUDIT_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Sends one holding challenge for each finger this node has at the node of another folder and
// rates the finger by the answer; exit 1 when any fails.
void add_audit_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_AUDIT_COMMAND_H_
