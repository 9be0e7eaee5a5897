/*
 * Writes the node's recovery data to a passphrase-sealed bundle file, or reads such a bundle back
 * into the current folder. Parsing fills one shared options object, and the chosen subcommand's
 * callback stores an action bound to it; the bundle is not touched until that action runs. Both
 * actions resolve the file, obtain the passphrase, let the recovery library do the work and then
 * report its counts as text and as a JSON document. An import also tells the caller at parse time
 * that it may make a node.
 */
#include "cli/recovery_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/console_filter.h"
#include "cli/node_folder.h"
#include "cli/output.h"
#include "cli/passphrase.h"
#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/recovery/recovery.h"
#include "karvelt/util/arguments.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

struct RecoveryOptions {
  std::string file;
  std::optional<std::string> passphrase_file;
  OutputOptions output;
};

// --passphrase-file, else $KARVELT_PASSPHRASE_FILE when set and not empty, so that a scheduled
// export keeps the file's name out of its command line.
std::optional<std::filesystem::path> passphrase_path(const RecoveryOptions& options) {
  // The option wins: when it is given, the environment variable is not even looked up.
  if (options.passphrase_file) return typed_path(*options.passphrase_file);
  const std::optional<std::string> named = util::environment_variable("KARVELT_PASSPHRASE_FILE");
  // With neither source there is no path, and `read_passphrase` asks for the passphrase instead.
  if (!named) return std::nullopt;
  return typed_path(*named);
}

int export_bundle(const RecoveryOptions& options) {
  const std::filesystem::path file = typed_path(options.file);
  // The passphrase is a new one here, hence true: it is asked for twice, because a typing slip
  // would seal a bundle that the intended passphrase cannot open. The import passes false.
  std::string passphrase = read_passphrase(passphrase_path(options), true);
  // Must be declared after the string it refers to: it is then destroyed first, on a normal return
  // and on an exception alike, while the string still exists.
  const crypto::WipeOnExit wipe(passphrase);
  const Output output(options.output);
  const recovery::BundleCounts counts = recovery::export_recovery_bundle(file, passphrase);
  const std::string path = util::path_to_utf8(file);
  output.summary("exported " + util::printable_text(path) + ": " +
                 count_text(counts.items, "item") + ", " + count_text(counts.fingers, "finger") +
                 ", " + count_text(counts.nodes, "node"));
  output.document({{"file", path},
                   {"items", counts.items},
                   {"fingers", counts.fingers},
                   {"nodes", counts.nodes}});
  return kExitOk;
}

int import_bundle(const RecoveryOptions& options) {
  const std::filesystem::path file = typed_path(options.file);
  std::string passphrase = read_passphrase(passphrase_path(options), false);
  const crypto::WipeOnExit wipe(passphrase);
  const Output output(options.output);
  // Declared outside the block so that it outlives it; the block's end limits the silence to the
  // import call.
  recovery::ImportResult result;
  {
    // The lines of the database's creation belong to the setup command, not to an import.
    const ConsoleSilence silence;
    result = recovery::import_recovery_bundle(file, passphrase);
  }
  const std::string folder = util::path_to_utf8(std::filesystem::current_path());
  if (result.made_node) {
    output.line("Made the node of the bundle's identity in " + util::printable_text(folder));
  }
  const std::string path = util::path_to_utf8(file);
  output.summary(
      "imported " + util::printable_text(path) + ": " + count_text(result.added.items, "item") +
      " added, " + std::to_string(result.items_present) + " already here, " +
      count_text(result.added.fingers, "finger") + ", " + count_text(result.added.nodes, "node"));
  // `made_node` is the folder's path when a node was made and null otherwise, so a reader finds
  // the key in both cases.
  output.document({{"file", path},
                   {"made_node", result.made_node ? nlohmann::json(folder) : nlohmann::json()},
                   {"items_added", result.added.items},
                   {"items_present", result.items_present},
                   {"fingers", result.added.fingers},
                   {"nodes", result.added.nodes}});
  return kExitOk;
}

}  // namespace

void add_recovery_command(CLI::App& app, Action& action, bool& makes_node) {
  auto options = std::make_shared<RecoveryOptions>();
  CLI::App* recovery = app.add_subcommand(
      "recovery", "Write or import the node's passphrase-sealed recovery bundle");
  // Exactly one of export and import has to follow, which is also why both can fill the same
  // options object.
  recovery->require_subcommand(1);

  // The reference capture is enough because this helper is called only before the function
  // returns. The callbacks below copy the shared pointer instead, which keeps the options alive
  // until the action runs.
  const auto add_common = [&options](CLI::App* command) {
    command->add_option("FILE", options->file, "Recovery bundle file")->required();
    command->add_option("--passphrase-file", options->passphrase_file,
                        "Read the passphrase from the first line of this file instead of asking "
                        "(default: $KARVELT_PASSPHRASE_FILE)");
    add_output_options(*command, options->output, true);
  };

  CLI::App* export_command = recovery->add_subcommand(
      "export", "Write the node's recovery bundle (asks the passphrase twice)");
  add_common(export_command);
  export_command->callback(
      [options, &action] { action = [options] { return export_bundle(*options); }; });

  CLI::App* import_command = recovery->add_subcommand(
      "import", "Import a recovery bundle: makes the node in a folder without one");
  add_common(import_command);
  import_command->callback([options, &action, &makes_node] {
    // Set while parsing, not inside the action, so that the caller knows it before running the
    // action.
    makes_node = true;
    action = [options] { return import_bundle(*options); };
  });
}

}  // namespace karvelt::cli
