/*
 * Turns CLI11 definitions into a plain tree of commands and options, and lets an option carry a
 * hint for shell completion. The hint is stored on the option itself, as a named validator that
 * `completes` adds and `completion_of` looks for, so options must be marked before
 * `describe_command` walks the tree.
 */
#include "cli/command_tree.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <utility>

namespace karvelt::cli {
namespace {

// The names of the validators that carry a mark of `completes`: they accept every value and,
// without a description, add nothing to the help.
constexpr std::array<std::pair<Completion, const char*>, 3> kMarks = {{
    {Completion::kItems, "completes-items"},
    {Completion::kSettings, "completes-settings"},
    {Completion::kNothing, "completes-nothing"},
}};

Completion completion_of(const CLI::Option& option) {
  // CLI11 hands out a named validator only through a non-const option, and throws when none has
  // the name.
  auto& editable = const_cast<CLI::Option&>(option);
  // A miss throws and the loop goes on, so an unmarked option fails three lookups and ends as
  // kFiles. With two marks, the earlier in kMarks wins.
  for (const auto& [what, name] : kMarks) {
    try {
      editable.get_validator(name);
      return what;
    } catch (const CLI::OptionNotFound&) {
    }
  }
  return Completion::kFiles;
}

OptionEntry describe_option(const CLI::Option& option) {
  OptionEntry entry;
  // An option that has dash names as well as a positional one counts as an option and is listed by
  // its dash names only.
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
  entry.completion = completion_of(option);
  return entry;
}

CommandEntry describe(const CLI::App& app, std::vector<std::string> path) {
  CommandEntry command;
  command.path = std::move(path);
  command.description = app.get_description();
  for (const CLI::Option* option : app.get_options()) {
    // An empty group is how CLI11 hides an option or a subcommand from the help.
    if (option->get_group().empty()) continue;
    command.options.push_back(describe_option(*option));
  }
  // Stable, because positionals are taken by order: for `config set`, NAME must stay before VALUE.
  std::stable_partition(command.options.begin(), command.options.end(),
                        [](const OptionEntry& option) { return option.positional; });
  // The empty filter selects every defined subcommand; without an argument CLI11 returns only
  // those met while parsing.
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_group().empty()) continue;
    std::vector<std::string> sub_path = command.path;
    sub_path.push_back(sub->get_name());
    command.subcommands.push_back(describe(*sub, std::move(sub_path)));
  }
  return command;
}

}  // namespace

CLI::Option* completes(CLI::Option* option, Completion what) {
  // kFiles has no entry in the table, so asking for it adds no validator and the option reads back
  // as unmarked.
  for (const auto& [mark, name] : kMarks) {
    if (mark == what) {
      option->check(CLI::Validator([](const std::string&) { return std::string(); }, "", name));
    }
  }
  return option;
}

CommandEntry describe_command(const CLI::App& app) { return describe(app, {}); }

std::string command_words(const std::string& program, const CommandEntry& command) {
  std::string words = program;
  for (const std::string& word : command.path) words += " " + word;
  return words;
}

}  // namespace karvelt::cli
