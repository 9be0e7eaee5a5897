#include "cli/publish_command.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_tree.h"
#include "cli/console_filter.h"
#include "cli/node_folder.h"
#include "cli/progress.h"
#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/item_source.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

struct PublishOptions {
  std::string path;
  std::optional<std::string> name;
  std::optional<std::string> regex;
  bool quiet = false;
  bool replace = false;
};

// The item's source as recorded: the whole path, links resolved, so that `./a.txt` and the same
// file by its absolute path are one source.
std::string recorded_form(const std::filesystem::path& source) {
  return util::path_to_utf8(std::filesystem::canonical(source));
}

// An item of that name published from another source is not replaced unless asked. An item
// published before sources were recorded has none: its next publication records one.
void refuse_other_source(const std::string& name, const std::string& source, bool replace) {
  if (replace) return;
  const std::optional<std::int64_t> id = store::get_link_dataid_by_name(name);
  if (!id) return;
  const std::optional<std::string> recorded = store::get_item_source(*id);
  if (!recorded || *recorded == source) return;
  throw CommandError("the item [" + name + "] was published from " + *recorded +
                     "; --replace publishes " + source + " in its place");
}

int publish(const PublishOptions& options) {
  const std::filesystem::path source = typed_path(options.path);
#ifndef _WIN32
  // The library reads a backslash as a folder separator, so it would publish another file.
  if (util::path_to_utf8(source).find('\\') != std::string::npos) {
    throw CommandError("cannot publish " + util::path_to_utf8(source) +
                       ": a backslash in a file or folder name is not supported");
  }
#endif
  std::error_code error;
  const auto status = std::filesystem::status(source, error);
  if (!std::filesystem::exists(status))
    throw CommandError("cannot find " + util::path_to_utf8(source));
  const bool folder = std::filesystem::is_directory(status);
  if (options.regex && !folder) throw CommandError("--regex applies to folders only");
  const std::string name = options.name.value_or(util::path_to_utf8(source.filename()));
  const std::string base = util::path_to_utf8(source.parent_path());
  const std::string member = util::path_to_utf8(source.filename());
  const std::string recorded = recorded_form(source);
  refuse_other_source(name, recorded, options.replace);

  const ConsoleFilter filter(std::cout, options.quiet);
  publish::PublishResult result = publish::PublishResult::kFailed;
  {
    Progress progress("publish " + name);
    const auto report = [&progress](std::uint64_t done, std::uint64_t total) {
      progress.update(done, total);
    };
    result = folder ? publish::publish_folder(name, base, member, options.regex.value_or(""),
                                              options.quiet, report)
                    : publish::publish_file(name, base, member, 0, report);
  }
  if (result != publish::PublishResult::kPublished &&
      result != publish::PublishResult::kUnchanged) {
    return kExitFailure;
  }
  if (const std::optional<std::int64_t> id = store::get_link_dataid_by_name(name)) {
    store::set_item_source(*id, recorded);
  }
  return kExitOk;
}

}  // namespace

void add_publish_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<PublishOptions>();
  CLI::App* command = app.add_subcommand("publish", "Publish a file or a folder as an owned item");
  command->add_option("PATH", options->path, "File or folder to publish")->required();
  // The value is optional to the parser, so that `--name=` or `--name` before another option
  // reaches the check below as an empty name instead of taking the next argument for the name.
  CLI::Option* name =
      command->add_option("--name", options->name, "Item name (default: the file or folder name)")
          ->expected(0, 1);
  completes(name, Completion::kNothing);
  completes(
      command->add_option("--regex", options->regex,
                          "Folders: publish only the files whose path this expression matches"),
      Completion::kNothing);
  command->add_flag("--quiet", options->quiet, "Print only errors and warnings");
  command->add_flag("--replace", options->replace,
                    "Publish PATH in place of an item of that name published from elsewhere");
  command->callback([options, name, &action] {
    if (name->count() > 0 && options->name.value_or("").empty()) {
      throw CLI::ValidationError("--name", "an item name cannot be empty");
    }
    action = [options] { return publish(*options); };
  });
}

}  // namespace karvelt::cli
