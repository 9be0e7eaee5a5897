#include "cli/peer_process.h"

#include <CLI/CLI.hpp>
#include <system_error>

#include "cli/console_filter.h"
#include "cli/node_folder.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;

util::ChildProcess start_other_side(const fs::path& folder) {
  const fs::path other = user_path(folder);
  std::error_code error;
  if (fs::equivalent(other, fs::current_path(), error)) {
    throw CommandError("the other node folder is this node's own: " + util::path_to_utf8(other));
  }
  try {
    return util::ChildProcess::start_self({"--node", other, "serve-exchange"});
  } catch (const std::system_error& e) {
    throw CommandError(std::string("cannot start the other node's side: ") + e.what());
  }
}

}  // namespace

PeerProcess::PeerProcess(const fs::path& folder)
    : child_(start_other_side(folder)),
      from_child_(child_.output()),
      to_child_(child_.input()),
      session_(from_child_, to_child_),
      node_(session_.hello()) {}

void add_serve_exchange_command(CLI::App& app, Action& action) {
  CLI::App* command = app.add_subcommand("serve-exchange", "");
  command->group("");
  command->callback([&action] {
    action = [] {
      // The folder served is another node's, whatever its owner planted in it: the library
      // opens its database and its data/ folder as the hostile input they may be.
      store::set_module_folder_foreign(true);
      const ConsoleSilence silence;
      util::PipeSource in(util::standard_input_handle());
      util::PipeSink out(util::standard_output_handle());
      exchange::serve_peer(in, out);
      return kExitOk;
    };
  });
}

}  // namespace karvelt::cli
