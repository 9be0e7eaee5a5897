/*
 * Renders the program's own command tree as a manual page or a shell completion script and writes
 * it to a file. The parser callback raises the no-node flag and stores an action; when that runs,
 * the tree is described from the app, the setting names are gathered and one of three generators
 * makes the text. The format is limited to three words during parsing, which is what lets the last
 * branch stand for zsh.
 */
#include "cli/reference_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "cli/man_page.h"
#include "cli/node_folder.h"
#include "cli/setting_value.h"
#include "cli/shell_completion.h"
#include "karvelt/util/files.h"

namespace karvelt::cli {
namespace {

struct ReferenceOptions {
  std::string format;
  std::string file;
};

int write_reference(const CLI::App& app, const ReferenceOptions& options,
                    const std::string& version) {
  const std::string& program = app.get_name();
  const CommandEntry root = describe_command(app);
  std::vector<std::string> settings;
  // Joins two tables into one list, the node's settings first. Only the completion scripts take
  // it; the manual page is made from the tree alone.
  for (const auto group : {node_settings(), store::own_settings()}) {
    for (const SettingInfo& setting : group) settings.emplace_back(setting.name);
  }
  std::string text;
  if (options.format == "man") {
    text = man_page(program, version, root);
  } else if (options.format == "bash") {
    text = bash_completion(program, root, settings);
  } else {
    text = zsh_completion(program, root, settings);
  }
  util::write_file_replacing(typed_path(options.file), text);
  return kExitOk;
}

}  // namespace

void add_reference_command(CLI::App& app, Action& action, bool& needs_no_node,
                           const std::string& version) {
  auto options = std::make_shared<ReferenceOptions>();
  CLI::App* command = app.add_subcommand("generate-reference", "");
  // An empty group hides the subcommand from --help and from what it writes.
  command->group("");
  command->add_option("FORMAT", options->format, "man, bash or zsh")
      ->required()
      ->check(CLI::IsMember({"man", "bash", "zsh"}));
  command->add_option("FILE", options->file, "File to write")->required();
  // `app` is held by reference and must outlive the stored action, whereas the options are shared
  // and the version is copied.
  command->callback([&app, options, &action, &needs_no_node, version] {
    needs_no_node = true;
    action = [&app, options, version] { return write_reference(app, *options, version); };
  });
}

}  // namespace karvelt::cli
