#include "cli/restore_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/interruption.h"
#include "cli/network_node.h"
#include "cli/node_folder.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/exchange/piece_restore.h"
#include "karvelt/exchange/restore.h"
#include "karvelt/exchange/version_comeback.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/human_readable_size.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;

// How an item's restore went: where its copy came from once one restored it.
struct Pending {
  const store::OwnedVersion* version;
  std::optional<std::string> restored_from;
  bool done = false;                           // restored, or no copy can ever be verified
  std::optional<exchange::Comeback> comeback;  // an earlier version came back in its place
  bool by_pieces = false;                      // every copy in the folders was read for its pieces
};

// How many item files were restored so far, out of how many wanted: what an interruption left.
struct Count {
  int restored = 0;
  int wanted = 0;
};

void settle_earlier(Pending& item, const std::optional<exchange::Comeback>& comeback,
                    const std::string& source, Count& count) {
  if (!comeback) return;
  item.comeback = comeback;
  item.restored_from = source;
  item.done = true;
  ++count.restored;
}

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

// How a pass tries one copy for an item: as its current version, or as an earlier one.
using TryCopy = std::function<void(Pending& item, util::ByteSource& copy, std::uint64_t size,
                                   const std::string& source, Count& count)>;

void try_current(Pending& item, util::ByteSource& copy, std::uint64_t /*size*/,
                 const std::string& source, Count& count) {
  settle(item, exchange::restore_item_file(item.version->name, copy), source, count);
}

void try_earlier(Pending& item, util::ByteSource& copy, std::uint64_t size,
                 const std::string& source, Count& count) {
  settle_earlier(item, exchange::restore_earlier_version(item.version->name, copy, size), source,
                 count);
}

// `take` over `copy`, its progress shown and a Ctrl-C heeded while it is read.
void watched_take(Pending& item, util::ByteSource& copy, std::uint64_t size,
                  const std::string& source, Count& count, const TryCopy& take) {
  Progress progress("restore " + util::printable_text(item.version->name));
  WatchedCopy read(copy, size, progress);
  take(item, read, size, source, count);
}

void try_folder(Pending& item, const fs::path& folder, Count& count, const TryCopy& take) {
  for (const fs::path& candidate : exchange::restore_candidates(folder, item.version->name)) {
    std::optional<exchange::CopyFileSource> copy = exchange::CopyFileSource::open(candidate);
    if (!copy) continue;
    watched_take(item, *copy, copy->size(), util::path_to_utf8(candidate), count, take);
    if (item.done) return;
  }
}

// Restores `item` piece by piece from every copy in the folders of `typed`, in order, each piece
// from a copy that has it right, when the hashes of its pieces are recorded; one line for each
// copy with a wrong piece. A restore cut short keeps what it took for the next one.
void restore_by_pieces(Pending& item, const std::vector<std::string>& typed, const Output& output,
                       Count& count) {
  const std::string& name = item.version->name;
  std::optional<exchange::PieceRestore> restore = exchange::PieceRestore::open(name);
  if (!restore) return;
  std::vector<std::string> used;
  for (const std::string& text : typed) {
    if (network_node(text)) continue;
    for (const fs::path& candidate : exchange::restore_candidates(typed_path(text), name)) {
      if (restore->missing() == 0) break;
      std::optional<exchange::CopyFileSource> copy = exchange::CopyFileSource::open(candidate);
      if (!copy) continue;
      // After an import only the root is known: a holder's tree beside its copy may tell the
      // hashes of the pieces, taken only when they give that root.
      if (!restore->knows_pieces()) {
        std::optional<exchange::CopyFileSource> tree =
            exchange::CopyFileSource::open(exchange::PieceRestore::tree_beside(candidate));
        if (!tree || !restore->learn_pieces(*tree)) continue;
      }
      const std::uint64_t before = restore->missing();
      Progress progress("restore " + util::printable_text(name));
      const std::optional<std::string> wrong =
          restore->take(*copy, [&progress](std::uint64_t done, std::uint64_t total) {
            check_interruption();
            progress.update(done, total);
          });
      const std::string path = util::path_to_utf8(candidate);
      if (wrong) {
        output.line("Damaged copy at " + util::printable_text(path) + ": " +
                    util::printable_text(*wrong));
      }
      if (restore->missing() < before) used.push_back(path);
    }
  }
  // Pieces never known: the copies are tried whole instead.
  item.by_pieces = restore->knows_pieces();
  if (!restore->finish()) return;
  std::string from;
  for (const std::string& path : used) from += (from.empty() ? "" : " and ") + path;
  item.restored_from = from;
  item.done = true;
  ++count.restored;
}

// One conversation for every item still missing: each copy the other node holds is taken back.
void try_node(std::vector<Pending>& items, const NetworkNode& node, Count& count,
              const TryCopy& take) {
  converse(node, [&](exchange::PeerSession& session) {
    for (Pending& item : items) {
      if (item.done) continue;
      session.read_back(item.version->name, {}, [&](util::ByteSource& copy, std::uint64_t size) {
        watched_take(item, copy, size, node.address, count, take);
      });
    }
  });
}

// Tries the sources in the order given for every item not done yet. A node that cannot be
// reached, or breaks off, is named once and left out of later passes; the other sources are
// still tried. In the pass for the `current` version, folders whose copies were all read for
// their pieces are not read again.
void restore_pass(std::vector<Pending>& items, const std::vector<std::string>& typed,
                  std::set<std::string>& broken, Count& count, const TryCopy& take, bool current) {
  for (const std::string& text : typed) {
    if (std::all_of(items.begin(), items.end(), [](const Pending& item) { return item.done; })) {
      return;
    }
    if (broken.contains(text)) continue;
    if (const std::optional<NetworkNode> node = network_node(text)) {
      try {
        try_node(items, *node, count, take);
      } catch (const Error& e) {
        std::cerr << "#Error: " << util::printable_text(e.what()) << '\n';
        broken.insert(text);
      }
      continue;
    }
    for (Pending& item : items) {
      // The pieces of every copy in the folders were read already: none is the current version
      // whole.
      const bool read = item.by_pieces && current;
      if (!item.done && !read) try_folder(item, typed_path(text), count, take);
    }
  }
}

bool needs_restoring(const store::OwnedVersion& version) {
  const publish::ItemFileState state = publish::check_item_file(version, true).state;
  return state != publish::ItemFileState::kIntact && state != publish::ItemFileState::kUnverified;
}

const char* result_name(const Pending& item) {
  if (item.comeback) return "earlier version";
  if (!item.version->recorded_length()) return "cannot verify";
  return item.restored_from ? "restored" : "no good copy";
}

int restore(const std::vector<std::string>& typed, const OutputOptions& options, Count& count) {
  const Output output(options);
  const std::vector<store::OwnedVersion> versions = store::get_owned_versions();
  std::vector<Pending> items;
  for (const store::OwnedVersion& version : versions) {
    if (needs_restoring(version))
      items.push_back({&version, std::nullopt, !version.recorded_length(), std::nullopt});
  }
  count.wanted = static_cast<int>(items.size());
  for (Pending& item : items) {
    if (!item.done) restore_by_pieces(item, typed, output, count);
  }
  std::set<std::string> broken;
  restore_pass(items, typed, broken, count, try_current, true);
  // With no copy of the current version anywhere, a copy of an earlier one.
  restore_pass(items, typed, broken, count, try_earlier, false);
  bool earlier = false;
  std::int64_t bytes = 0;
  nlohmann::json results = nlohmann::json::array();
  for (const Pending& item : items) {
    const std::string& name = item.version->name;
    const std::string shown = util::printable_text(name);
    if (item.comeback) {
      output.line("Brought back [" + shown + "] version " +
                  std::to_string(item.comeback->from_version) + " from " +
                  util::printable_text(*item.restored_from) + " as version " +
                  std::to_string(item.comeback->as_version) +
                  ": the changes of the versions after it are lost");
      earlier = true;
      const std::optional<store::OwnedVersion> now = store::get_owned_version(name);
      if (now && now->recorded_length()) bytes += *now->recorded_length();
    } else if (!item.version->recorded_length()) {
      output.line("Cannot verify a copy of [" + shown +
                  "]: it was published before digests were recorded");
    } else if (item.restored_from) {
      output.line("Restored [" + shown + "] from " + util::printable_text(*item.restored_from));
      bytes += *item.version->recorded_length();
    } else {
      output.line("No good copy of [" + shown + "]");
    }
    results.push_back(
        {{"name", name},
         {"result", result_name(item)},
         {"from", item.restored_from ? nlohmann::json(*item.restored_from) : nlohmann::json()}});
    if (item.comeback) {
      results.back()["earlier_version"] = item.comeback->from_version;
      results.back()["as_version"] = item.comeback->as_version;
    }
  }
  const int missing = count.wanted - count.restored;
  output.summary("restored " + count_text(count.restored, "item file") + ": " +
                 std::to_string(missing) + " still missing, " +
                 util::human_readable_file_size(bytes, true));
  output.document(
      {{"restored", count.restored}, {"missing", missing}, {"bytes", bytes}, {"items", results}});
  if (missing != 0) return kExitFailure;
  return earlier ? kExitEarlierVersion : kExitOk;
}

}  // namespace

void add_restore_command(CLI::App& app, Action& action) {
  auto from = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app.add_subcommand(
      "restore", "Bring back missing or damaged item files from copies held elsewhere");
  command
      ->add_option("--from", *from,
                   "Node folders, folders of .aes files or nodes at HOST:PORT, tried in order")
      ->required()
      ->expected(1, -1);
  auto options = std::make_shared<OutputOptions>();
  add_output_options(*command, *options, true);
  command->callback([from, options, &action] {
    action = [from, options] {
      const auto count = std::make_shared<Count>();
      return run_interruptible([&] { return restore(*from, *options, *count); },
                               [&] {
                                 return count_text(count->restored, "item file") + " restored, " +
                                        std::to_string(count->wanted - count->restored) +
                                        " left as they were";
                               });
    };
  });
}

}  // namespace karvelt::cli
