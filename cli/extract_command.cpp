#include "cli/extract_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/item_reader.h"
#include "cli/node_folder.h"
#include "cli/progress.h"
#include "cli/unpack.h"
#include "util/files.h"

namespace karvelt::cli {
namespace {

struct ExtractOptions {
  std::string name;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> unpack;
  bool force = false;
};

// Removes a temporary output file unless it was placed.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    std::error_code ignored;
    if (!placed_) std::filesystem::remove(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  std::filesystem::path path_;
  bool placed_ = false;
};

// Where the item goes: -o PATH (into it when it is a folder), else the item's original file
// name (its last component only) in the directory the command was started from.
std::filesystem::path output_path(const ExtractOptions& options, const ItemVersion& item) {
  const std::filesystem::path file_name =
      std::filesystem::path(item.originalfilename.value_or(item.name)).filename();
  if (!options.output) return user_path(file_name);
  std::filesystem::path target = user_path(*options.output);
  if (std::filesystem::is_directory(target)) target /= file_name;
  return target;
}

void refuse_overwrite(const std::filesystem::path& target) {
  throw CommandError("will not overwrite existing file " + target.string() + " (use --force)");
}

// The plaintext goes to an owner-only temporary file beside the target, which is flushed and
// then renamed into place: the target is never a partial file.
void write_output(PlaintextReader& plaintext, const std::filesystem::path& target, bool force) {
  std::error_code error;
  if (!force && std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    refuse_overwrite(target);
  }
  TemporaryFile temporary(util::temporary_sibling(target));
  util::FileDescriptor file = util::create_owner_only(temporary.path());
  for (auto chunk = plaintext.next(); !chunk.empty(); chunk = plaintext.next()) {
    util::write_all(file,
                    std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()),
                    temporary.path());
  }
  util::sync_file(file, temporary.path());
  file.close(temporary.path());
  if (force) {
    std::filesystem::rename(temporary.path(), target);
  } else if (!util::rename_no_replace(temporary.path(), target)) {
    refuse_overwrite(target);
  }
  temporary.placed();
  util::sync_directory(target.parent_path());
}

int extract(const ExtractOptions& options) {
  ItemVersion item = open_item(options.name);
  Progress progress("extract " + item.name);
  PlaintextReader plaintext(
      item, [&progress](std::uint64_t done, std::uint64_t total) { progress.update(done, total); });
  if (options.unpack) {
    const std::filesystem::path folder = user_path(*options.unpack);
    unpack_folder_package([&plaintext] { return plaintext.next(); }, folder, options.force);
    std::cout << "Unpacked [" << item.name << "] into " << folder.string() << '\n';
  } else {
    const std::filesystem::path target = output_path(options, item);
    write_output(plaintext, target, options.force);
    std::cout << "Extracted [" << item.name << "] to " << target.string() << '\n';
  }
  return kExitOk;
}

}  // namespace

void add_extract_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* command =
      app.add_subcommand("extract", "Write an owned item's current version back out");
  command->add_option("NAME", options->name, "Name of the owned item")->required();
  CLI::Option* output = command->add_option(
      "-o,--output", options->output, "Output file or folder (default: the original file name)");
  command->add_option("--unpack", options->unpack, "Unpack a folder package into this folder")
      ->excludes(output);
  command->add_flag("--force", options->force, "Replace existing files");
  command->callback([options, &action] { action = [options] { return extract(*options); }; });
}

}  // namespace karvelt::cli
