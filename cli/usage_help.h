// Guidance on the command line: the `help` subcommand, and a usage error that names the word the
// command does not know together with the nearest one it does.
#ifndef KARVELT_CLI_USAGE_HELP_H_
#define KARVELT_CLI_USAGE_HELP_H_

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// `karvelt help [SUBCOMMAND...]`: prints the help of the program or of the subcommand named, to
// standard output; an unknown name is a usage error. Needs no node folder.
void add_help_command(CLI::App& app, Action& action, bool& needs_no_node);

// The first argument of `arguments` (the words after the program's name) that `app` has no
// place for, as one line: `unknown subcommand "stat"; did you mean "status"?` or `unknown option
// "--bogus"`, with a pointer to the help where no known word is near. Nothing when every word
// has its place, so the parser's own reason stands.
std::optional<std::string> unknown_word(const CLI::App& app,
                                        const std::vector<std::string>& arguments);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_USAGE_HELP_H_
