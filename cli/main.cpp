// karvelt: the operator command of a node. Publishes files, gets data back out of the data
// store, shows the node's state, edits its settings and checks its health.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/audit_command.h"
#include "cli/check_command.h"
#include "cli/command.h"
#include "cli/config_command.h"
#include "cli/exchange_command.h"
#include "cli/extract_command.h"
#include "cli/init_command.h"
#include "cli/interruption.h"
#include "cli/node_folder.h"
#include "cli/peer_process.h"
#include "cli/publish_command.h"
#include "cli/reachable_command.h"
#include "cli/recovery_command.h"
#include "cli/reference_command.h"
#include "cli/registry_command.h"
#include "cli/restore_command.h"
#include "cli/serve_command.h"
#include "cli/status_command.h"
#include "cli/usage_help.h"
#include "karvelt/util/arguments.h"
#include "karvelt/util/console.h"
#include "karvelt/util/fatal.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/utf8.h"

namespace {

// A fatal stop of the library: its line is printed already, only the exit status remains.
struct FatalStop {
  int status;
};

[[noreturn]] void throw_fatal_stop(int status) { throw FatalStop{status}; }

// A reason may carry what another node sent (its refusal, its name): escaped, it stays one line
// and cannot act on the terminal.
int report_failure(const std::string& reason) {
  // One write: the other side of an exchange shares this standard error, and a line written in
  // pieces could be torn by its own.
  std::cerr << "#Error: " + karvelt::util::printable_text(reason) + '\n';
  return karvelt::cli::kExitFailure;
}

int run(int argc, char** argv) {
  using namespace karvelt::cli;
  CLI::App app{"Operator command of a Karvelt node", "karvelt"};
  app.set_version_flag("--version", std::string("karvelt ") + KARVELT_VERSION);
  app.require_subcommand(1);
  // Lets --node follow the subcommand too.
  app.fallthrough();
  std::string node_folder = node_folder_from_environment();
  app.add_option("--node", node_folder,
                 "Node folder (default: $KARVELT_NODE, else the current directory)");

  Action action;
  bool needs_no_node = false;
  add_init_command(app, action, needs_no_node);
  add_publish_command(app, action);
  add_extract_command(app, action);
  add_status_commands(app, action);
  add_registry_command(app, action);
  add_config_command(app, action);
  add_check_command(app, action);
  add_restore_command(app, action);
  add_exchange_command(app, action);
  add_audit_command(app, action);
  add_reachable_command(app, action);
  add_serve_exchange_command(app, action);
  add_serve_command(app, action);
  bool makes_node = false;
  add_recovery_command(app, action, makes_node);
  add_reference_command(app, action, needs_no_node, KARVELT_VERSION);
  add_help_command(app, action, needs_no_node);

  // CLI11 takes C strings; these point into `arguments`, which outlives the parse.
  std::vector<std::string> arguments = karvelt::util::utf8_arguments(argc, argv);
  try {
    std::vector<char*> pointers;
    pointers.reserve(arguments.size());
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Nothing asked for: the help says what can be.
    if (arguments.size() <= 1) {
      std::cerr << app.help();
      return kExitUsage;
    }
    const std::optional<std::string> unknown = unknown_word(
        app,
        std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()));
    std::cerr << "karvelt: " << unknown.value_or(e.what()) << '\n';
    return kExitUsage;
  }

  karvelt::util::set_fatal_handler(throw_fatal_stop);
  try {
    remember_invocation_directory();
    if (makes_node) {
      enter_folder_for_new_node(karvelt::util::path_from_utf8(node_folder));
    } else if (!needs_no_node) {
      enter_node_folder(karvelt::util::path_from_utf8(node_folder));
    }
    return action();
  } catch (const FatalStop&) {
    return kExitFailure;
  } catch (const Interrupted& e) {
    std::cerr << "interrupted: " + std::string(e.what()) + '\n';
    return kExitInterrupted;
  } catch (const std::exception& e) {
    return report_failure(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  karvelt::util::prepare_console();
  // Building the command line itself may fail (out of memory); nothing may escape main.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return report_failure(e.what());
  }
}
