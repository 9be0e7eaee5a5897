// The operator command's own definitions as plain data: every visible subcommand with its
// options, read from the parsed-command-line definitions, for the pages and completions made
// from them.
#ifndef KARVELT_CLI_COMMAND_TREE_H_
#define KARVELT_CLI_COMMAND_TREE_H_

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace karvelt::cli {

// What a shell's completion offers for an option's value or an argument.
enum class Completion { kFiles, kItems, kSettings, kNothing };

// Marks `option` so that completion offers `what` for it; unmarked ones complete file names.
// The mark shows nowhere in the help. Returns `option`.
CLI::Option* completes(CLI::Option* option, Completion what);

struct OptionEntry {
  std::vector<std::string> names;  // "-o", "--output"; a positional's one name ("PATH")
  std::string value;               // what it takes ("TEXT"), empty for a flag
  std::string description;
  bool positional = false;
  bool required = false;
  Completion completion = Completion::kFiles;
};

struct CommandEntry {
  std::vector<std::string> path;  // the words after the program's name; empty for the program
  std::string description;
  std::vector<OptionEntry> options;  // positionals first, in the order they are taken
  std::vector<CommandEntry> subcommands;
};

// What `app` shows in its help, recursively; hidden options and subcommands are left out.
CommandEntry describe_command(const CLI::App& app);

// "karvelt config set" for the program "karvelt" and the path {"config", "set"}.
std::string command_words(const std::string& program, const CommandEntry& command);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_COMMAND_TREE_H_
