#include "cli/extract_command.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/console_filter.h"
#include "cli/interruption.h"
#include "cli/node_folder.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "karvelt/crypto/aes_layout.h"
#include "karvelt/publish/extract_data.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/file_sink.h"
#include "karvelt/util/files.h"
#include "karvelt/util/human_readable_size.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

// Extraction writes "<folder>/.karvelt-extract.tmp-<pid>-<random>" beside its target: short, so
// any target name fits beside it, unguessable, so nobody can plant a link there first, and
// recognisable, so the next extraction into the folder removes what a killed one left.
constexpr std::string_view kTemporaryStem = "karvelt-extract";

struct ExtractOptions {
  std::string name;
  std::optional<std::string> output_path;
  std::optional<std::string> unpack;
  bool force = false;
  OutputOptions output;
};

// The work of one extraction: its output, its progress (which is where a Ctrl-C stops it) and
// the size of the item file read.
struct Run {
  const Output& output;
  Progress progress;
  std::uint64_t item_bytes = 0;

  publish::ProgressCallback callback() {
    return [this](std::uint64_t done, std::uint64_t total) {
      check_interruption();
      item_bytes = total;
      progress.update(done, total);
    };
  }

  // The data deciphered: the item file less its prefix.
  std::uint64_t data_bytes() const { return crypto::data_bytes(item_bytes); }
};

// "extracted a.txt version 1 to /home/me/a.txt: 9 B" (the seconds follow), and the same facts
// as a document, `place` naming the output ("path") or the folder unpacked into ("folder").
void report(Run& run, std::string_view name, std::string_view verb, std::string_view place,
            const std::filesystem::path& where) {
  const std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  const std::int64_t number = version ? version->data_version : 0;
  const std::string path = util::path_to_utf8(where);
  run.output.summary(
      std::string(verb) + " " + util::printable_text(name) + " version " + std::to_string(number) +
      (place == "path" ? " to " : " into ") + util::printable_text(path) + ": " +
      util::human_readable_file_size(static_cast<std::int64_t>(run.data_bytes()), true));
  run.output.document({{"name", std::string(name)},
                       {"version", number},
                       {std::string(place), path},
                       {"size", run.data_bytes()}});
}

// Where the item goes: -o PATH (into it when it is a folder or ends in "/"), else the item's
// original file name (its last component only) in the directory the command was started from.
std::filesystem::path output_path(const ExtractOptions& options, std::string_view name) {
  const std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  const std::filesystem::path file_name =
      util::path_from_utf8(version && version->originalfilename ? *version->originalfilename
                                                                : std::string(name))
          .filename();
  if (!options.output_path) return user_path(file_name);
  std::filesystem::path target = typed_path(*options.output_path);
  if (options.output_path->ends_with('/')) std::filesystem::create_directories(target);
  if (std::filesystem::is_directory(target)) target /= file_name;
  return target;
}

[[noreturn]] void refuse_overwrite(const std::filesystem::path& target) {
  throw CommandError("will not overwrite existing file " + util::path_to_utf8(target) +
                     " (use --force)");
}

void report_unverified(std::string_view name) {
  std::cerr << "Warning: [" << name
            << "] was published before digests were recorded and could not be verified; "
               "publish it again to record one\n";
}

void extract_to_file(const ExtractOptions& options, Run& run) {
  const std::filesystem::path target = output_path(options, options.name);
  std::error_code error;
  if (!options.force && std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    refuse_overwrite(target);
  }
  const std::filesystem::path stem = target.parent_path() / kTemporaryStem;
  util::remove_stale_temporaries(stem);
  util::FileSink out = util::FileSink::replacing(target, util::temporary_sibling(stem), {},
                                                 {.owner_only = true, .replace = options.force});
  publish::Verification verification = publish::Verification::kUnverified;
  try {
    verification = publish::extract_item(options.name, out, run.callback());
  } catch (const std::filesystem::filesystem_error& e) {
    if (e.code().value() == EEXIST && e.path1() == target) refuse_overwrite(target);
    throw;
  }
  if (verification == publish::Verification::kUnverified) report_unverified(options.name);
  report(run, options.name, "extracted", "path", target);
}

// "-o -": the bytes go out as they are deciphered, so a damaged item file is found only after
// some went out; the command then ends with its #Error line on standard error and status 1,
// which is what a reader of the pipe must look at.
class StandardOutputSink final : public util::ByteSink {
 public:
  void append(std::span<const std::uint8_t> bytes) override {
    std::cout.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
    check();
  }
  void finish() override {
    std::cout.flush();
    check();
  }

 private:
  static void check() {
    if (!std::cout) throw CommandError("cannot write to standard output");
  }
};

void extract_to_standard_output(const ExtractOptions& options, Run& run) {
  // Standard output holds the item's bytes and nothing else.
  const ConsoleFilter library_lines(std::cerr, run.output.library_lines());
  StandardOutputSink out;
  const publish::Verification verification =
      publish::extract_item(options.name, out, run.callback());
  if (verification == publish::Verification::kUnverified) report_unverified(options.name);
}

void unpack(const ExtractOptions& options, Run& run) {
  const std::filesystem::path folder = typed_path(*options.unpack);
  const publish::UnpackResult result =
      publish::unpack_item(options.name, folder, {.force = options.force}, run.callback());
  for (const std::string& line : result.skipped) std::cerr << line << '\n';
  if (result.verification == publish::Verification::kUnverified) report_unverified(options.name);
  report(run, options.name, "unpacked", "folder", folder);
}

int extract(const ExtractOptions& options) {
  const Output output(options.output);
  Run run{output, Progress("extract " + util::printable_text(options.name))};
  if (options.unpack) {
    unpack(options, run);
  } else if (options.output_path == "-") {
    extract_to_standard_output(options, run);
  } else {
    extract_to_file(options, run);
  }
  return kExitOk;
}

// What an interrupted extraction left: the target is only placed once whole and verified.
std::string left_as_it_was(const ExtractOptions& options) {
  if (options.output_path == "-") return "the output is incomplete";
  return "nothing was written";
}

}  // namespace

void add_extract_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* command =
      app.add_subcommand("extract", "Write an owned item's current version back out");
  command->add_option("NAME", options->name, "Name of the owned item")->required();
  CLI::Option* output = command->add_option(
      "-o,--output", options->output_path,
      "Output file, or folder to write the original file name into, or - for standard output "
      "(default: the original file name)");
  command->add_option("--unpack", options->unpack, "Unpack a folder package into this folder")
      ->excludes(output);
  command->add_flag("--force", options->force, "Replace existing files");
  add_output_options(*command, options->output, true);
  command->callback([options, &action] {
    if (options->output.json && options->output_path == "-") {
      throw CLI::ValidationError("--json", "standard output holds the item's bytes with -o -");
    }
    action = [options] {
      return run_interruptible([options] { return extract(*options); },
                               [options] { return left_as_it_was(*options); });
    };
  });
}

}  // namespace karvelt::cli
