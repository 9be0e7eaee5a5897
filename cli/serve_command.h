// karvelt serve [--listen IP:PORT]...
#ifndef KARVELT_CLI_SERVE_COMMAND_H_
#define KARVELT_CLI_SERVE_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Answers other nodes' conversations over the network in the foreground until SIGINT or SIGTERM
// (docs/network.md, "The listener"): one line per conversation, exit 0 once stopped.
void add_serve_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_SERVE_COMMAND_H_
