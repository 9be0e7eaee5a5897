#include "cli/init_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/node_folder.h"
#include "karvelt/crypto/identity_files.h"
#include "karvelt/store/file_names.h"
#include "karvelt/store/setup_command.h"
#include "karvelt/util/executable_path.h"
#include "karvelt/util/files.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;

using store::kSetupFileName;

struct InitOptions {
  std::string folder;
  bool generate = false;
};

// The setup command this executable was installed with, and its bytes.
std::pair<fs::path, std::string> installed_setup() {
  const fs::path setup = util::executable_path().parent_path() / kSetupFileName;
  std::optional<std::string> bytes = util::read_file_if_exists(setup);
  if (!bytes)
    throw CommandError("no " + std::string(kSetupFileName) + " beside " +
                       util::path_to_utf8(util::executable_path()));
  return {setup, std::move(*bytes)};
}

bool present(const fs::path& file) {
  std::error_code error;
  // Does not follow links, so a dangling link also counts as present and is not written over.
  return fs::exists(fs::symlink_status(file, error));
}

// A node's database or key file `name` in `folder` makes it another node's folder.
void refuse_node_file(const fs::path& folder, std::string_view name) {
  if (present(folder / name)) {
    throw CommandError(util::path_to_utf8(folder) + " holds another node's " + std::string(name) +
                       "; init makes a node only in a folder without one");
  }
}

// A folder holding the very setup command of this installation is a node this command made, and
// the setup command may run there again (it keeps what it finds). Any other node's files, or
// another setup command, are left alone: running ours there would take them over.
void refuse_another_node(const fs::path& folder, const std::string& setup_bytes) {
  const fs::path copy = folder / kSetupFileName;
  if (present(copy)) {
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(copy, error)) &&
        util::read_file_if_exists(copy) == setup_bytes) {
      return;
    }
    throw CommandError(util::path_to_utf8(folder) + " holds another " +
                       std::string(kSetupFileName) + "; init leaves it alone");
  }
  refuse_node_file(folder, store::kDatabaseFileName);
  for (const std::string_view name : crypto::kKeyFileNames) refuse_node_file(folder, name);
}

int init(const InitOptions& options) {
  const fs::path folder = fs::absolute(typed_path(options.folder));
  const auto [setup, bytes] = installed_setup();
  util::create_owner_only_directories(folder);
  refuse_another_node(folder, bytes);
  const fs::path copy = folder / kSetupFileName;
  if (!present(copy)) util::write_file_replacing(copy, bytes, util::FileMode::kOwnerOnly);
  fs::permissions(copy, fs::perms::owner_all);
  std::vector<std::string> arguments;
  if (options.generate) arguments.emplace_back("--generate");
  return store::run_setup_command(folder, arguments);
}

}  // namespace

void add_init_command(CLI::App& app, Action& action, bool& needs_no_node) {
  auto options = std::make_shared<InitOptions>();
  CLI::App* command = app.add_subcommand(
      "init", "Make DIR a node folder: copy karvelt-setup there and run it (ignores --node)");
  command->add_option("DIR", options->folder, "Folder of the new node (created when missing)")
      ->required();
  command->add_flag("--generate", options->generate,
                    "Pass --generate to karvelt-setup: make the node database first");
  command->callback([options, &action, &needs_no_node] {
    // Set during parsing, because main reads the flag before running the action to decide whether
    // to enter a node folder.
    needs_no_node = true;
    action = [options] { return init(*options); };
  });
}

}  // namespace karvelt::cli
