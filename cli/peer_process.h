// The other node folder's side of an exchange: this program started again for that folder
// (`karvelt --node FOLDER serve-exchange`), every wait on it bounded.
#ifndef KARVELT_CLI_PEER_PROCESS_H_
#define KARVELT_CLI_PEER_PROCESS_H_

#include <chrono>
#include <filesystem>

#include "cli/command.h"
#include "karvelt/exchange/peer_process.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// The time limit of every wait on the other side: the environment variable KARVELT_PEER_WAIT_MS
// (milliseconds, from 1 on) when it is set, exchange::kDefaultPeerWait otherwise. The other
// side's process inherits it. Throws CommandError for a value that is not such a number.
std::chrono::milliseconds peer_wait_limit();

// Starts the other side for the node folder `folder` and introduces both nodes. Throws
// CommandError when `folder` is this node's own folder or the other side cannot be started,
// PeerProtocolError when it does not answer (exchange::kNoAnswerInTime within `limit`).
exchange::PeerProcess start_peer(const std::filesystem::path& folder,
                                 std::chrono::milliseconds limit);

// The hidden subcommand that runs the other side: serves the node folder given with --node on
// standard input and output, its console silenced so that only messages reach the pipe, every
// wait on the asker bounded by peer_wait_limit().
void add_serve_exchange_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_PEER_PROCESS_H_
