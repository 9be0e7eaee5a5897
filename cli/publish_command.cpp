#include "cli/publish_command.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/interruption.h"
#include "cli/node_folder.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "karvelt/crypto/aes_layout.h"
#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_source.h"
#include "karvelt/util/human_readable_size.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

struct PublishOptions {
  std::string path;
  std::optional<std::string> name;
  std::optional<std::string> regex;
  OutputOptions output;
  bool replace = false;
};

// What went into the item: the files of a folder (none for a file) and the source's bytes.
struct Packed {
  std::optional<std::int64_t> files;
  std::uint64_t bytes = 0;  // a file's are its item file's data, known once it is published
};

std::string size_text(std::uint64_t bytes) {
  return util::human_readable_file_size(static_cast<std::int64_t>(bytes), true);
}

// "published doc version 2: 7,469 files, 127.91 MB, item 66.7 MB" (the seconds follow), and the
// same facts as a document.
void report(const Output& output, const std::string& name, bool published, const Packed& packed) {
  const std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  if (!version) return;
  const std::int64_t item_size = version->recorded_length().value_or(0);
  const std::uint64_t bytes =
      packed.files ? packed.bytes : crypto::data_bytes(static_cast<std::uint64_t>(item_size));
  std::string facts = std::string(published ? "published " : "unchanged ") +
                      util::printable_text(name) + " version " +
                      std::to_string(version->data_version) + ": ";
  if (packed.files) facts += count_text(*packed.files, "file") + ", ";
  output.summary(facts + size_text(bytes) + ", item " +
                 size_text(static_cast<std::uint64_t>(item_size)));
  output.document({{"name", name},
                   {"version", version->data_version},
                   {"result", published ? "published" : "unchanged"},
                   {"files", packed.files ? nlohmann::json(*packed.files) : nlohmann::json()},
                   {"source_size", bytes},
                   {"item_size", item_size}});
}

// What an interrupted publication left: the version that stood before it.
std::string left_as_it_was(const std::string& name) {
  const std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  if (!version) return "nothing was published";
  return util::printable_text(name) + " left at version " + std::to_string(version->data_version);
}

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

// The item's name: --name, else the file or folder name.
std::string item_name(const PublishOptions& options) {
  return options.name.value_or(util::path_to_utf8(typed_path(options.path).filename()));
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
  const std::string name = item_name(options);
  const std::string base = util::path_to_utf8(source.parent_path());
  const std::string member = util::path_to_utf8(source.filename());
  const std::string recorded = recorded_form(source);
  refuse_other_source(name, recorded, options.replace);

  const Output output(options.output);
  Packed packed;
  publish::PublishResult result = publish::PublishResult::kFailed;
  {
    Progress progress("publish " + util::printable_text(name));
    const auto encrypted = [&progress](std::uint64_t done, std::uint64_t total) {
      check_interruption();
      progress.update(done, total);
    };
    const auto entry = [&progress, &packed](std::string_view, std::uint64_t size) {
      check_interruption();
      packed.files = packed.files.value_or(0) + 1;
      packed.bytes += size;
      progress.note("packing " + count_text(*packed.files, "file") + ", " +
                    size_text(packed.bytes));
    };
    result = folder ? publish::publish_folder(name, base, member, options.regex.value_or(""),
                                              !options.output.verbose, encrypted, entry)
                    : publish::publish_file(name, base, member, 0, encrypted);
  }
  if (result != publish::PublishResult::kPublished &&
      result != publish::PublishResult::kUnchanged) {
    return kExitFailure;
  }
  if (const std::optional<std::int64_t> id = store::get_link_dataid_by_name(name)) {
    store::set_item_source(*id, recorded);
  }
  // A folder that lists as empty packs no file.
  if (folder && !packed.files) packed.files = 0;
  report(output, name, result == publish::PublishResult::kPublished, packed);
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
  command->add_option("--regex", options->regex,
                      "Folders: publish only the files whose path this expression matches");
  add_output_options(*command, options->output, true);
  command->add_flag("--replace", options->replace,
                    "Publish PATH in place of an item of that name published from elsewhere");
  command->callback([options, name, &action] {
    if (name->count() > 0 && options->name.value_or("").empty()) {
      throw CLI::ValidationError("--name", "an item name cannot be empty");
    }
    action = [options] {
      return run_interruptible([options] { return publish(*options); },
                               [options] { return left_as_it_was(item_name(*options)); });
    };
  });
}

}  // namespace karvelt::cli
