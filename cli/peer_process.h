// The other node folder's side of an exchange: this program started again for that folder
// (`karvelt --node FOLDER serve-exchange`), spoken to over its standard input and output.
#ifndef KARVELT_CLI_PEER_PROCESS_H_
#define KARVELT_CLI_PEER_PROCESS_H_

#include <filesystem>

#include "cli/command.h"
#include "karvelt/exchange/peer_server.h"
#include "karvelt/exchange/peer_session.h"
#include "karvelt/util/child_process.h"
#include "karvelt/util/pipe.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Move-less. Starts the other side and introduces both nodes; dropping it ends the other side.
class PeerProcess {
 public:
  // Throws CommandError when `folder` is this node's own folder or the other side cannot be
  // started, PeerProtocolError when it does not answer.
  explicit PeerProcess(const std::filesystem::path& folder);
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  exchange::PeerSession& session() { return session_; }
  const exchange::PeerNode& node() const { return node_; }

 private:
  util::ChildProcess child_;
  util::PipeSource from_child_;
  util::PipeSink to_child_;
  exchange::PeerSession session_;
  exchange::PeerNode node_;
};

// The hidden subcommand that runs the other side: serves the node folder given with --node on
// standard input and output, its console silenced so that only messages reach the pipe.
void add_serve_exchange_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_PEER_PROCESS_H_
