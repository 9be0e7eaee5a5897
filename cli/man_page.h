// The manual page karvelt(1), in roff, made from the command's own definitions so that it lists
// exactly what --help lists.
#ifndef KARVELT_CLI_MAN_PAGE_H_
#define KARVELT_CLI_MAN_PAGE_H_

#include <string>

#include "cli/command_tree.h"

namespace karvelt::cli {

// The page of the program `program` (version `version`): its description and own options, then
// one section per subcommand with its arguments and options, then the exit statuses, the
// environment variables, the node folder's files and examples.
std::string man_page(const std::string& program, const std::string& version,
                     const CommandEntry& root);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_MAN_PAGE_H_
