/*
 * Turns the parser's definitions into plain nested data, walking the command tree from the given
 * app downwards. Each level copies its visible options, then recurses into its visible subcommands
 * with the path of words that leads there. The root's path is empty, so command_words gives just
 * the program's name for it.
 */
#include "cli/command_tree.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace karvelt::cli {
namespace {

OptionEntry describe_option(const CLI::Option& option) {
  OptionEntry entry;
  // An option that also has a short or long name counts as named, even if it can be given by
  // position.
  entry.positional =
      option.get_positional() && option.get_snames().empty() && option.get_lnames().empty();
  if (entry.positional) {
    entry.names.push_back(option.get_name(true));
  } else {
    for (const std::string& name : option.get_snames()) entry.names.push_back("-" + name);
    for (const std::string& name : option.get_lnames()) entry.names.push_back("--" + name);
  }
  if (option.get_type_size() != 0) entry.value = option.get_type_name();
  entry.description = option.get_description();
  entry.required = option.get_required();
  return entry;
}

CommandEntry describe(const CLI::App& app, std::vector<std::string> path) {
  CommandEntry command;
  command.path = std::move(path);
  command.description = app.get_description();
  for (const CLI::Option* option : app.get_options()) {
    // In CLI11 an empty group name marks an option or subcommand as hidden.
    if (option->get_group().empty()) continue;
    command.options.push_back(describe_option(*option));
  }
  std::stable_partition(command.options.begin(), command.options.end(),
                        [](const OptionEntry& option) { return option.positional; });
  // An empty filter returns every defined subcommand; the call without an argument returns only
  // those parsed.
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_group().empty()) continue;
    std::vector<std::string> sub_path = command.path;
    sub_path.push_back(sub->get_name());
    command.subcommands.push_back(describe(*sub, std::move(sub_path)));
  }
  return command;
}

}  // namespace

CommandEntry describe_command(const CLI::App& app) { return describe(app, {}); }

std::string command_words(const std::string& program, const CommandEntry& command) {
  std::string words = program;
  for (const std::string& word : command.path) words += " " + word;
  return words;
}

}  // namespace karvelt::cli
