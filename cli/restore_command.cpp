#include "cli/restore_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/node_folder.h"
#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/exchange/restore.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;

// The first copy in `from` that restores the item, or nullopt when none is good.
std::optional<fs::path> restore_from(const std::string& name, const std::vector<fs::path>& from) {
  for (const fs::path& folder : from) {
    for (const fs::path& candidate : exchange::restore_candidates(folder, name)) {
      std::optional<exchange::CopyFileSource> copy = exchange::CopyFileSource::open(candidate);
      if (!copy) continue;
      switch (exchange::restore_item_file(name, *copy)) {
        case exchange::RestoreResult::kRestored:
        case exchange::RestoreResult::kAlreadyGood:
          return candidate;
        case exchange::RestoreResult::kWrongCopy:
          break;
        case exchange::RestoreResult::kUnknownItem:
        case exchange::RestoreResult::kNoDigest:
          return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

bool needs_restoring(const store::OwnedVersion& version) {
  const publish::ItemFileState state = publish::check_item_file(version, true).state;
  return state != publish::ItemFileState::kIntact && state != publish::ItemFileState::kUnverified;
}

int restore(const std::vector<std::string>& typed) {
  std::vector<fs::path> from;
  from.reserve(typed.size());
  for (const std::string& text : typed) from.push_back(typed_path(text));
  int restored = 0;
  int missing = 0;
  for (const store::OwnedVersion& version : store::get_owned_versions()) {
    if (!needs_restoring(version)) continue;
    if (!version.recorded_length()) {
      std::cout << "Cannot verify a copy of [" << version.name
                << "]: it was published before digests were recorded\n";
      ++missing;
    } else if (const std::optional<fs::path> source = restore_from(version.name, from)) {
      std::cout << "Restored [" << version.name << "] from " << util::path_to_utf8(*source) << '\n';
      ++restored;
    } else {
      std::cout << "No good copy of [" << version.name << "]\n";
      ++missing;
    }
  }
  std::cout << restored << " item files restored, " << missing << " still missing\n";
  return missing == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void add_restore_command(CLI::App& app, Action& action) {
  auto from = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app.add_subcommand(
      "restore", "Bring back missing or damaged item files from copies held elsewhere");
  command->add_option("--from", *from, "Node folders or folders of .aes files, tried in order")
      ->required()
      ->expected(1, -1);
  command->callback([from, &action] { action = [from] { return restore(*from); }; });
}

}  // namespace karvelt::cli
