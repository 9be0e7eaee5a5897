#include "cli/publish_command.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/console_filter.h"
#include "cli/node_folder.h"
#include "cli/progress.h"
#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

struct PublishOptions {
  std::string path;
  std::optional<std::string> name;
  std::optional<std::string> regex;
  bool quiet = false;
};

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
  return result == publish::PublishResult::kPublished ||
                 result == publish::PublishResult::kUnchanged
             ? kExitOk
             : kExitFailure;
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
  command->add_option("--regex", options->regex,
                      "Folders: publish only the files whose path this expression matches");
  command->add_flag("--quiet", options->quiet, "Print only errors and warnings");
  command->callback([options, name, &action] {
    if (name->count() > 0 && options->name.value_or("").empty()) {
      throw CLI::ValidationError("--name", "an item name cannot be empty");
    }
    action = [options] { return publish(*options); };
  });
}

}  // namespace karvelt::cli
