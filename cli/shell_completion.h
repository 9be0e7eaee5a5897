// Completion scripts for bash and zsh, made from the command's own definitions: after the
// subcommand words typed so far they offer that command's subcommands or options, and file names
// for arguments and option values.
#ifndef KARVELT_CLI_SHELL_COMPLETION_H_
#define KARVELT_CLI_SHELL_COMPLETION_H_

#include <string>

#include "cli/command_tree.h"

namespace karvelt::cli {

// A script for bash-completion's completions folder, completing `program`.
std::string bash_completion(const std::string& program, const CommandEntry& root);

// A script for a folder of zsh's $fpath, named "_<program>".
std::string zsh_completion(const std::string& program, const CommandEntry& root);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_SHELL_COMPLETION_H_
