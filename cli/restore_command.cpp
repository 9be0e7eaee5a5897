/*
 * Finds the owned item files that need restoring and brings them back from the given sources, in
 * the order typed. `restore` builds a list with one Pending per such item and offers it to each
 * source in turn; `settle` records the outcome, and items that are done are skipped from then on.
 * Copies from a folder are read through WatchedCopy and copies from a node report through
 * `watched`, so both show progress and notice an interruption. The totals live in a Count created
 * outside `restore`, so they can still be read when it is broken off.
 */
#include "cli/restore_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/interruption.h"
#include "cli/network_node.h"
#include "cli/node_folder.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/exchange/restore.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/human_readable_size.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;

// Where the copies are sought: a folder, or a node on the network.
struct Source {
  std::string typed;
  std::optional<NetworkNode> node;
};

// How an item's restore went: where its copy came from once one restored it.
struct Pending {
  // Points into the `versions` vector in `restore`, which must not change or go away while the
  // items are in use.
  const store::OwnedVersion* version;
  std::optional<std::string> restored_from;
  bool done = false;  // restored, or no copy can ever be verified
};

// How many item files were restored so far, out of how many wanted: what an interruption left.
struct Count {
  int restored = 0;
  int wanted = 0;
};

// Turns the result of one copy into the item's state. A wrong copy changes nothing, so the next
// candidate or source is tried; an unknown item or a missing digest closes the item unrestored, as
// no other copy could help. Three items that get kRestored, kWrongCopy and kNoDigest leave
// `restored` at 1 and only the second item open.
void settle(Pending& item, exchange::RestoreResult result, const std::string& source,
            Count& count) {
  switch (result) {
    case exchange::RestoreResult::kRestored:
    case exchange::RestoreResult::kAlreadyGood:
      item.restored_from = source;
      item.done = true;
      ++count.restored;
      return;
    case exchange::RestoreResult::kWrongCopy:
      return;
    case exchange::RestoreResult::kUnknownItem:
    case exchange::RestoreResult::kNoDigest:
      item.done = true;
      return;
  }
}

// A copy read through this shows its progress, and a Ctrl-C stops the read before the copy
// replaces anything.
class WatchedCopy final : public util::ByteSource {
 public:
  // Keeps references to the copy and the progress display, so both must outlive it;
  // `restore_from_folder` declares them first in the same loop body.
  WatchedCopy(util::ByteSource& copy, std::uint64_t size, Progress& progress)
      : copy_(copy), size_(size), progress_(progress) {}
  std::span<const std::uint8_t> next() override {
    check_interruption();
    const std::span<const std::uint8_t> piece = copy_.next();
    done_ += piece.size();
    progress_.update(done_, size_);
    return piece;
  }

 private:
  util::ByteSource& copy_;
  std::uint64_t size_;
  Progress& progress_;
  std::uint64_t done_ = 0;
};

// The callback refers to `progress`, which therefore has to live until the transfer it is passed
// to has ended.
publish::ProgressCallback watched(Progress& progress) {
  return [&progress](std::uint64_t done, std::uint64_t total) {
    check_interruption();
    progress.update(done, total);
  };
}

void restore_from_folder(Pending& item, const fs::path& folder, Count& count) {
  const std::string& name = item.version->name;
  for (const fs::path& candidate : exchange::restore_candidates(folder, name)) {
    std::optional<exchange::CopyFileSource> copy = exchange::CopyFileSource::open(candidate);
    // A candidate that cannot be opened is passed over, and the next one gets its turn.
    if (!copy) continue;
    Progress progress("restore " + util::printable_text(name));
    WatchedCopy read(*copy, copy->size(), progress);
    settle(item, exchange::restore_item_file(name, read), util::path_to_utf8(candidate), count);
    // Stops at the first copy that settles the item, whether it was restored or found impossible
    // to verify.
    if (item.done) return;
  }
}

// One conversation for every item still missing: each copy the other node holds is taken back.
void restore_from_node(std::vector<Pending>& items, const NetworkNode& node, Count& count) {
  // Each result is settled before the next copy is requested, so if the conversation breaks off,
  // the items already restored stay recorded and only the rest go to the next source.
  converse(node, [&](exchange::PeerSession& session) {
    for (Pending& item : items) {
      if (item.done) continue;
      Progress progress("restore " + util::printable_text(item.version->name));
      const exchange::ReturnedCopy returned =
          session.take_back(item.version->name, watched(progress));
      // Without a result the item stays open for a later source.
      if (returned.result) settle(item, *returned.result, node.address, count);
    }
  });
}

// A file that is merely unverified counts as not needing a restore, just like an intact one; every
// other state puts the item on the list.
bool needs_restoring(const store::OwnedVersion& version) {
  const publish::ItemFileState state = publish::check_item_file(version, true).state;
  return state != publish::ItemFileState::kIntact && state != publish::ItemFileState::kUnverified;
}

const char* result_name(const Pending& item) {
  // Tested first because such an item is marked done from the start, so it never gets a source and
  // would otherwise be called "no good copy".
  if (!item.version->recorded_length()) return "cannot verify";
  return item.restored_from ? "restored" : "no good copy";
}

int restore(const std::vector<std::string>& typed, const OutputOptions& options, Count& count) {
  const Output output(options);
  const std::vector<store::OwnedVersion> versions = store::get_owned_versions();
  std::vector<Pending> items;
  for (const store::OwnedVersion& version : versions) {
    // An item without a recorded length starts out done, so no source is tried for it. It still
    // counts as wanted, and so ends up among the missing and makes the command fail.
    if (needs_restoring(version))
      items.push_back({&version, std::nullopt, !version.recorded_length()});
  }
  // Set before the first source is tried, because the interruption message subtracts the restored
  // count from it.
  count.wanted = static_cast<int>(items.size());
  for (const std::string& text : typed) {
    // Text that does not parse as a network node is taken as a folder path further down.
    if (const std::optional<NetworkNode> node = network_node(text)) {
      // A node that cannot be reached, or breaks off, leaves the other sources to try.
      try {
        restore_from_node(items, *node, count);
      } catch (const Error& e) {
        std::cerr << "#Error: " << util::printable_text(e.what()) << '\n';
      }
      continue;
    }
    // Every open item is tried in this folder before the next source is looked at, so an earlier
    // source takes precedence for all items.
    for (Pending& item : items) {
      if (!item.done) restore_from_folder(item, typed_path(text), count);
    }
  }
  std::int64_t bytes = 0;
  nlohmann::json results = nlohmann::json::array();
  for (const Pending& item : items) {
    const std::string& name = item.version->name;
    const std::string shown = util::printable_text(name);
    if (!item.version->recorded_length()) {
      output.line("Cannot verify a copy of [" + shown +
                  "]: it was published before digests were recorded");
    } else if (item.restored_from) {
      output.line("Restored [" + shown + "] from " + util::printable_text(*item.restored_from));
      // The first branch has already taken the items without a recorded length, so there is a
      // value to read here.
      bytes += *item.version->recorded_length();
    } else {
      output.line("No good copy of [" + shown + "]");
    }
    results.push_back(
        {{"name", name},
         {"result", result_name(item)},
         {"from", item.restored_from ? nlohmann::json(*item.restored_from) : nlohmann::json()}});
  }
  // With 5 wanted and 3 restored, 2 are missing and the command fails. When nothing needed
  // restoring, 0 - 0 gives 0 and it succeeds.
  const int missing = count.wanted - count.restored;
  output.summary("restored " + count_text(count.restored, "item file") + ": " +
                 std::to_string(missing) + " still missing, " +
                 util::human_readable_file_size(bytes, true));
  output.document(
      {{"restored", count.restored}, {"missing", missing}, {"bytes", bytes}, {"items", results}});
  return missing == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void add_restore_command(CLI::App& app, Action& action) {
  auto from = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app.add_subcommand(
      "restore", "Bring back missing or damaged item files from copies held elsewhere");
  // One --from takes one or more values, and the vector keeps them in the order typed, which
  // `restore` follows.
  command
      ->add_option("--from", *from,
                   "Node folders, folders of .aes files or nodes at HOST:PORT, tried in order")
      ->required()
      ->expected(1, -1);
  auto options = std::make_shared<OutputOptions>();
  add_output_options(*command, *options, true);
  command->callback([from, options, &action] {
    action = [from, options] {
      // Made anew for each run of the action and used by both functions below: the first updates
      // it, the second reads it.
      const auto count = std::make_shared<Count>();
      return run_interruptible([&] { return restore(*from, *options, *count); },
                               [&] {
                                 // With 5 files wanted and 2 restored by then, this tells of 2
                                 // restored and 3 left as they were.
                                 return count_text(count->restored, "item file") + " restored, " +
                                        std::to_string(count->wanted - count->restored) +
                                        " left as they were";
                               });
    };
  });
}

}  // namespace karvelt::cli
