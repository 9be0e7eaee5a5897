#include "cli/item_names_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <variant>

#include "karvelt/store/database_query_listings.h"

namespace karvelt::cli {
namespace {

int print_item_names() {
  for (const store::OwnedDataListingRow& row : store::get_owned_data_listing()) {
    if (const auto* name = std::get_if<std::string>(&row.name)) std::cout << *name << '\0';
  }
  return kExitOk;
}

}  // namespace

void add_item_names_command(CLI::App& app, Action& action) {
  CLI::App* command = app.add_subcommand("item-names", "");
  // An empty group hides the subcommand from --help and from the pages made from it.
  command->group("");
  command->callback([&action] { action = print_item_names; });
}

}  // namespace karvelt::cli
