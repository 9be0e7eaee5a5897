#include "cli/restore_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console_filter.h"
#include "cli/network_node.h"
#include "cli/node_folder.h"
#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/exchange/piece_restore.h"
#include "karvelt/exchange/restore.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/store/item_digest.h"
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
  const store::OwnedVersion* version;
  std::optional<std::string> restored_from;
  bool done = false;       // restored, or no copy can ever be verified
  bool by_pieces = false;  // every copy in the folders was read for its pieces
};

void settle(Pending& item, exchange::RestoreResult result, const std::string& source) {
  switch (result) {
    case exchange::RestoreResult::kRestored:
    case exchange::RestoreResult::kAlreadyGood:
      item.restored_from = source;
      item.done = true;
      return;
    case exchange::RestoreResult::kWrongCopy:
      return;
    case exchange::RestoreResult::kUnknownItem:
    case exchange::RestoreResult::kNoDigest:
      item.done = true;
      return;
  }
}

void restore_from_folder(Pending& item, const fs::path& folder) {
  const std::string& name = item.version->name;
  for (const fs::path& candidate : exchange::restore_candidates(folder, name)) {
    std::optional<exchange::CopyFileSource> copy = exchange::CopyFileSource::open(candidate);
    if (!copy) continue;
    settle(item, exchange::restore_item_file(name, *copy), util::path_to_utf8(candidate));
    if (item.done) return;
  }
}

// Restores `item` piece by piece from every copy in the folders of `typed`, in order, each piece
// from a copy that has it right, when the hashes of its pieces are recorded; one line for each
// copy with a wrong piece. A restore cut short keeps what it took for the next one.
void restore_by_pieces(Pending& item, const std::vector<std::string>& typed) {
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
      const std::optional<std::string> wrong = restore->take(*copy);
      const std::string path = util::path_to_utf8(candidate);
      if (wrong) std::cout << "Damaged copy at " << path << ": " << *wrong << '\n';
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
}

// One conversation for every item still missing: each copy the other node holds is taken back.
void restore_from_node(std::vector<Pending>& items, const NetworkNode& node) {
  // The records of the conversation (the other node's address, this node's as seen) are the
  // library's lines, not the restore's.
  const ConsoleFilter quiet(std::cout, true);
  converse(node, [&](exchange::PeerSession& session) {
    for (Pending& item : items) {
      if (item.done) continue;
      const exchange::ReturnedCopy returned = session.take_back(item.version->name, {});
      if (returned.result) settle(item, *returned.result, node.address);
    }
  });
}

bool needs_restoring(const store::OwnedVersion& version) {
  const publish::ItemFileState state = publish::check_item_file(version, true).state;
  return state != publish::ItemFileState::kIntact && state != publish::ItemFileState::kUnverified;
}

int restore(const std::vector<std::string>& typed) {
  const std::vector<store::OwnedVersion> versions = store::get_owned_versions();
  std::vector<Pending> items;
  for (const store::OwnedVersion& version : versions) {
    if (needs_restoring(version))
      items.push_back({&version, std::nullopt, !version.recorded_length()});
  }
  for (Pending& item : items) {
    if (!item.done) restore_by_pieces(item, typed);
  }
  for (const std::string& text : typed) {
    if (const std::optional<NetworkNode> node = network_node(text)) {
      // A node that cannot be reached, or breaks off, leaves the other sources to try.
      try {
        restore_from_node(items, *node);
      } catch (const Error& e) {
        std::cerr << "#Error: " << util::printable_text(e.what()) << '\n';
      }
      continue;
    }
    for (Pending& item : items) {
      if (!item.done && !item.by_pieces) restore_from_folder(item, typed_path(text));
    }
  }
  int restored = 0;
  for (const Pending& item : items) {
    const std::string& name = item.version->name;
    if (!item.version->recorded_length()) {
      std::cout << "Cannot verify a copy of [" << name
                << "]: it was published before digests were recorded\n";
    } else if (item.restored_from) {
      std::cout << "Restored [" << name << "] from " << *item.restored_from << '\n';
      ++restored;
    } else {
      std::cout << "No good copy of [" << name << "]\n";
    }
  }
  const auto missing = static_cast<int>(items.size()) - restored;
  std::cout << restored << " item files restored, " << missing << " still missing\n";
  return missing == 0 ? kExitOk : kExitFailure;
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
  command->callback([from, &action] { action = [from] { return restore(*from); }; });
}

}  // namespace karvelt::cli
