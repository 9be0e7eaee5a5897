// Completion scripts for bash and zsh, made from the command's own definitions: after the
// subcommand words typed so far they offer that command's subcommands or options, and for an
// argument or an option's value what its mark asks (`completes`): file names, the node's item
// names (asked of the hidden subcommand item-names, in the node folder --node names), setting
// names, or nothing.
#ifndef KARVELT_CLI_SHELL_COMPLETION_H_
#define KARVELT_CLI_SHELL_COMPLETION_H_

#include <string>
#include <vector>

#include "cli/command_tree.h"

namespace karvelt::cli {

// A script for bash-completion's completions folder, completing `program`; `settings` are the
// names a setting argument completes.
std::string bash_completion(const std::string& program, const CommandEntry& root,
                            const std::vector<std::string>& settings);

// A script for a folder of zsh's $fpath, named "_<program>".
std::string zsh_completion(const std::string& program, const CommandEntry& root,
                           const std::vector<std::string>& settings);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_SHELL_COMPLETION_H_
