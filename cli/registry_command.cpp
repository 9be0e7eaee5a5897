/*
 * Rewrites, lists or checks the address registry files of an owned item. Each subcommand stores an
 * action over one shared options object, and each action first resolves the name to an owned item,
 * so an unknown name ends in a CommandError before a registry file is read or written. Only
 * refresh uses the id found; show and verify make the lookup just for that check. Show gathers its
 * data in one JSON document and takes its text output from the same document, so the two forms
 * cannot disagree.
 */
#include "cli/registry_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command_tree.h"
#include "cli/output.h"
#include "karvelt/registry/address_registry.h"
#include "karvelt/store/address_map.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/util/files.h"
#include "karvelt/util/key_tail.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

struct RegistryOptions {
  std::string name;
  bool json = false;
};

std::int64_t owned_item_id(const std::string& name) {
  const auto id = store::get_link_dataid_by_name(name);
  if (!id) throw CommandError("no owned data named [" + name + "]");
  return *id;
}

// Registry files are only rewritten where they exist, so a first refresh creates them; not when
// an item of the user's own holds a companion name, which the refresh refuses with its line.
int refresh(const std::string& name) {
  // Looked up before the folder and files are created, so a mistyped name leaves nothing behind.
  const std::int64_t id = owned_item_id(name);
  if (!registry::foreign_companion_item(name)) {
    util::create_owner_only_directories(registry::get_translation_folder());
    registry::create_address_registry_files(name);
  }
  // A refresh that did not succeed shows in the exit status; this function adds no line of its
  // own.
  return registry::refresh_data_addresses(id).succeeded() ? kExitOk : kExitFailure;
}

nlohmann::json holders_json(const store::AddressMap& holders) {
  // Starts as an explicit array because a default JSON value is null: an item without holders must
  // give [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [pubkey, address] : holders) {
    list.push_back({{"pubkey", pubkey}, {"ip", address.ip}, {"port", address.port}});
  }
  return list;
}

nlohmann::json registry_file_json(const std::string& path) {
  const std::filesystem::path file = util::path_from_utf8(path);
  // A missing file is not loaded. It is described by `exists` false and two empty lists, so the
  // result has the same keys either way.
  const bool exists = std::filesystem::exists(file);
  return {{"path", path},
          {"exists", exists},
          {"holders", holders_json(exists ? registry::load_addresses(file) : store::AddressMap())},
          {"other_holders",
           holders_json(exists ? registry::load_addresses(file, true) : store::AddressMap())}};
}

// Prints the count even when it is zero. Only the tail of each key is shown here, while the JSON
// form carries the whole key.
void print_holders(const char* title, const nlohmann::json& holders) {
  std::cout << "  " << title << ": " << holders.size() << '\n';
  for (const auto& holder : holders) {
    const std::string key = holder["pubkey"];
    std::cout << "    " << holder["ip"].get<std::string>() << ':'
              << holder["port"].get<std::string>() << "  key ..." << util::key_tail(key) << '\n';
  }
}

int show(const std::string& name, bool json) {
  owned_item_id(name);
  const nlohmann::json document = {
      {"name", name},
      {"translation_file", registry_file_json(registry::get_trans_file_path(name))},
      {"substitution_file", registry_file_json(registry::get_sub_file_path(name))}};
  // Returns before any text is printed, so that standard output holds the JSON document and
  // nothing else.
  if (json) {
    print_json(document);
    return kExitOk;
  }
  // These names must match the keys of the document above, since the loop looks the two files up
  // by them.
  for (const char* kind : {"translation_file", "substitution_file"}) {
    const nlohmann::json& file = document[kind];
    std::cout << file["path"].get<std::string>()
              << (file["exists"].get<bool>() ? ":\n" : ": missing\n");
    print_holders("holders", file["holders"]);
    print_holders("holders of the other companion", file["other_holders"]);
  }
  // A missing registry file is shown as missing but is no failure: the exit status stays kExitOk.
  return kExitOk;
}

// A registry that is out of date is an ordinary answer, given by a line naming the command that
// renews it and by kExitFailure, not by an exception.
int verify(const std::string& name) {
  owned_item_id(name);
  if (registry::verify_addres_database(name)) {
    std::cout << "The registry of [" << name << "] lists its current holders.\n";
    return kExitOk;
  }
  std::cout << "The registry of [" << name
            << "] does not list its current holders: run karvelt registry refresh " << name << '\n';
  return kExitFailure;
}

}  // namespace

void add_registry_command(CLI::App& app, Action& action) {
  // One object serves all three subcommands, as exactly one of them can be given; `json` can be
  // set only through show.
  auto options = std::make_shared<RegistryOptions>();
  CLI::App* registry =
      app.add_subcommand("registry", "The address registry files of an owned item");
  registry->require_subcommand(1);

  CLI::App* refresh_command =
      registry->add_subcommand("refresh", "Rewrite and republish the registry files");
  completes(
      refresh_command->add_option("NAME", options->name, "Name of the owned item")->required(),
      Completion::kItems);
  refresh_command->callback(
      [options, &action] { action = [options] { return refresh(options->name); }; });

  CLI::App* show_command = registry->add_subcommand("show", "The holders the files list");
  completes(show_command->add_option("NAME", options->name, "Name of the owned item")->required(),
            Completion::kItems);
  show_command->add_flag("--json", options->json, "One JSON document instead of text");
  show_command->callback(
      [options, &action] { action = [options] { return show(options->name, options->json); }; });

  CLI::App* verify_command =
      registry->add_subcommand("verify", "Compare the translation file with the current holders");
  completes(verify_command->add_option("NAME", options->name, "Name of the owned item")->required(),
            Completion::kItems);
  verify_command->callback(
      [options, &action] { action = [options] { return verify(options->name); }; });
}

}  // namespace karvelt::cli
