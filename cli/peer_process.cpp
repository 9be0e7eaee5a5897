/*
 * Starts this executable again as the other side of an exchange, and registers the hidden
 * subcommand that the child runs. Parsing the subcommand only stores an action; serving begins
 * when that action is run. Both sides read their wait limit from the same environment variable.
 */
#include "cli/peer_process.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "cli/console_filter.h"
#include "cli/node_folder.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/executable_path.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPeerWaitVariable = "KARVELT_PEER_WAIT_MS";

}  // namespace

std::chrono::milliseconds peer_wait_limit() {
  const char* text = std::getenv(kPeerWaitVariable);
  // Only an unset variable gives the default; one set to an empty text still goes to the parser.
  if (text == nullptr) return exchange::kDefaultPeerWait;
  const std::optional<std::int64_t> value = util::parse_whole_number(text);
  if (!value || *value < 1) {
    throw CommandError(std::string(kPeerWaitVariable) +
                       " takes a whole number of milliseconds from 1 on, not [" + text + "]");
  }
  return std::chrono::milliseconds(*value);
}

exchange::PeerProcess start_peer(const fs::path& folder, std::chrono::milliseconds limit) {
  const fs::path other = user_path(folder);
  std::error_code error;
  // Compares the folders themselves, not their spelling, so a link to this node's folder is caught
  // too. It counts on the working directory being the node folder, as enter_node_folder leaves it.
  // A folder that cannot be examined compares as different, and the start goes on.
  if (fs::equivalent(other, fs::current_path(), error)) {
    throw CommandError("the other node folder is this node's own: " + util::path_to_utf8(other));
  }
  try {
    return exchange::PeerProcess(util::executable_path(), {"--node", other, "serve-exchange"},
                                 limit);
  } catch (const std::system_error& e) {
    throw CommandError(std::string("cannot start the other node's side: ") + e.what());
  }
}

void add_serve_exchange_command(CLI::App& app, Action& action) {
  CLI::App* command = app.add_subcommand("serve-exchange", "");
  // An empty group name keeps the subcommand out of the help.
  command->group("");
  command->callback([&action] {
    action = [] {
      // The folder served is another node's, whatever its owner planted in it: the library
      // opens its database and its data/ folder as the hostile input they may be.
      store::set_module_folder_foreign(true);
      const ConsoleSilence silence;
      exchange::serve_peer_on_standard_streams(peer_wait_limit());
      return kExitOk;
    };
  });
}

}  // namespace karvelt::cli
