// karvelt publish PATH [--name NAME] [--regex RE] [--quiet]
#ifndef KARVELT_CLI_PUBLISH_COMMAND_H_
#define KARVELT_CLI_PUBLISH_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Publishes a file as an owned item, or a folder as one folder package (every file, or those
// whose path the expression finds a match in). The library's lines pass through unchanged.
void add_publish_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_PUBLISH_COMMAND_H_
