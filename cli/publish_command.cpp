#include "cli/publish_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cli/console_filter.h"
#include "cli/node_folder.h"
#include "cli/progress.h"
#include "publish/folder_package.h"
#include "publish/insert_data.h"
#include "store/locator.h"

namespace karvelt::cli {
namespace {

struct PublishOptions {
  std::filesystem::path path;
  std::optional<std::string> name;
  std::optional<std::string> regex;
  bool quiet = false;
};

// The size of the item file being written: the encryption writes a temporary file
// "<name>.aes.<counter start>.tmp" beside the item file.
std::optional<std::uint64_t> written_so_far(const std::filesystem::path& store,
                                            const std::string& name) {
  const std::string prefix = name + ".aes.";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(store, error)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(prefix) && file.ends_with(".tmp")) {
      const auto size = entry.file_size(error);
      if (!error) return size;
    }
  }
  return std::nullopt;
}

// Watches the encryption of a publication from a second thread, since the library reports no
// progress of its own. Starts no thread when standard error is not a terminal.
class PublishProgress {
 public:
  PublishProgress(std::string name, std::filesystem::path encrypted_source) {
    if (::isatty(STDERR_FILENO) != 1) return;
    thread_ = std::jthread([name = std::move(name),
                            source = std::move(encrypted_source)](const std::stop_token& stop) {
      Progress progress("publish " + name);
      const std::filesystem::path store = store::create_path("data/local");
      while (!stop.stop_requested()) {
        std::error_code error;
        const auto total = std::filesystem::file_size(source, error);
        const auto done = written_so_far(store, name);
        if (!error && done) progress.update(*done, total + 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }

 private:
  std::jthread thread_;
};

int publish(const PublishOptions& options) {
  const std::filesystem::path source = user_path(options.path);
#ifndef _WIN32
  // The library reads a backslash as a folder separator, so it would publish another file.
  if (source.string().find('\\') != std::string::npos) {
    throw CommandError("cannot publish " + source.string() +
                       ": a backslash in a file or folder name is not supported");
  }
#endif
  std::error_code error;
  const auto status = std::filesystem::status(source, error);
  if (!std::filesystem::exists(status)) throw CommandError("cannot find " + source.string());
  const bool folder = std::filesystem::is_directory(status);
  if (options.regex && !folder) throw CommandError("--regex applies to folders only");
  const std::string name = options.name.value_or(source.filename().string());
  const std::string base = source.parent_path().string();
  const std::string member = source.filename().string();

  const ConsoleFilter filter(std::cout, options.quiet);
  {
    const PublishProgress progress(
        name, folder ? std::filesystem::path(base) / (name + ".tar.gz") : source);
    if (folder) {
      publish::insert_folder(name, base, member, options.regex.value_or(""), options.quiet);
    } else {
      publish::insert_file(name, base, member);
    }
  }
  return filter.saw_error() ? kExitFailure : kExitOk;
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
