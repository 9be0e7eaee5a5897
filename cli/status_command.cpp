/*
 * Registers the commands that show the node's state, each as the store's own text listing or as
 * JSON built by the status_json functions. Parsing shows nothing yet: a command's callback only
 * puts the work into the caller's action, which yields the exit code when run. The parsed options
 * live in one object shared by all callbacks and actions.
 */
#include "cli/status_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/console_filter.h"
#include "cli/output.h"
#include "cli/status_json.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_listings.h"

namespace karvelt::cli {
namespace {

struct StatusOptions {
  std::string name;
  bool json = false;
};

int status(bool json) {
  if (!json) {
    store::flush_owned_data();
    store::flush_shared_data();
    store::flush_known_nodes();
    return kExitOk;
  }
  // Declared outside the block so that it is printed after the silence has ended.
  nlohmann::json document;
  {
    // Warnings of the library would break the document; missing item files show as null sizes.
    const ConsoleSilence silence;
    document = {{"owned", owned_data_json()},
                {"shared", shared_data_json()},
                {"nodes", known_nodes_json()}};
  }
  print_json(document);
  return kExitOk;
}

int nodes(bool json) {
  if (!json) {
    store::flush_known_nodes();
    return kExitOk;
  }
  print_json(known_nodes_json());
  return kExitOk;
}

// An unknown name fails in both forms, but differently: the text form runs the listing and then
// returns kExitFailure, while the JSON form throws before printing anything.
int fingers(const std::string& name, bool json) {
  if (!json) {
    store::flush_fingers(name);
    return store::get_link_dataid_by_name(name) ? kExitOk : kExitFailure;
  }
  const auto document = fingers_json(name);
  if (!document) throw CommandError("no owned data named [" + name + "]");
  print_json(*document);
  return kExitOk;
}

void add_json_flag(CLI::App* command, StatusOptions& options) {
  command->add_flag("--json", options.json, "One JSON document instead of the listing");
}

}  // namespace

void add_status_commands(CLI::App& app, Action& action) {
  // CLI11 writes into this object while parsing, after this function has returned; the copies of
  // the pointer in the callbacks keep it alive. The action is captured by reference and must
  // outlive the parse.
  auto options = std::make_shared<StatusOptions>();
  CLI::App* status_command =
      app.add_subcommand("status", "Owned data, shared data and known nodes");
  add_json_flag(status_command, *options);
  status_command->callback(
      [options, &action] { action = [options] { return status(options->json); }; });

  CLI::App* nodes_command = app.add_subcommand("nodes", "Known nodes by how well they answer");
  add_json_flag(nodes_command, *options);
  nodes_command->callback(
      [options, &action] { action = [options] { return nodes(options->json); }; });

  CLI::App* fingers_command = app.add_subcommand("fingers", "The fingers of one owned item");
  fingers_command->add_option("NAME", options->name, "Name of the owned item")->required();
  add_json_flag(fingers_command, *options);
  fingers_command->callback(
      [options, &action] { action = [options] { return fingers(options->name, options->json); }; });
}

}  // namespace karvelt::cli
