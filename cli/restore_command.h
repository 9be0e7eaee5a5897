// karvelt restore --from PATH...
#ifndef KARVELT_CLI_RESTORE_COMMAND_H_
#define KARVELT_CLI_RESTORE_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Brings back every owned item file that is missing or damaged from the first good copy in the
// given node folders or folders of .aes files; exit 1 when any is still missing.
void add_restore_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_RESTORE_COMMAND_H_
