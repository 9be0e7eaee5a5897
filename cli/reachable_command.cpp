/*
 * Stores the network check in the caller's action, so parsing alone dials nothing. A failed check
 * has to leave `check_reachable` as an exception, since the one return here is kExitOk.
 */
#include "cli/reachable_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "cli/network_node.h"
#include "karvelt/exchange/peer_network.h"

namespace karvelt::cli {

void add_reachable_command(CLI::App& app, Action& action) {
  CLI::App* command = app.add_subcommand(
      "reachable",
      "Check that this node answers with its own key at its recorded ip and port (its listener "
      "must be running)");
  command->callback([&action] {
    action = [] {
      const std::string address = exchange::check_reachable(connection_limits());
      std::cout << "This node answers at " << address << " with its own key\n";
      return kExitOk;
    };
  });
}

}  // namespace karvelt::cli
