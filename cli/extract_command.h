// karvelt extract NAME [-o PATH] [--force] [--unpack DIR]
#ifndef KARVELT_CLI_EXTRACT_COMMAND_H_
#define KARVELT_CLI_EXTRACT_COMMAND_H_

#include "cli/command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// Writes an owned item's current version back out, deciphered, or unpacks a folder package.
void add_extract_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_EXTRACT_COMMAND_H_
