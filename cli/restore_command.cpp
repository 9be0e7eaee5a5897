#include "cli/restore_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/console_filter.h"
#include "cli/network_node.h"
#include "cli/node_folder.h"
#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/exchange/restore.h"
#include "karvelt/exchange/version_comeback.h"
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
  bool done = false;                           // restored, or no copy can ever be verified
  std::optional<exchange::Comeback> comeback;  // an earlier version came back in its place
};

void settle_earlier(Pending& item, const std::optional<exchange::Comeback>& comeback,
                    const std::string& source) {
  if (!comeback) return;
  item.comeback = comeback;
  item.restored_from = source;
  item.done = true;
}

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

// How a pass tries one copy for an item: as its current version, or as an earlier one.
using TryCopy = std::function<void(Pending& item, util::ByteSource& copy, std::uint64_t size,
                                   const std::string& source)>;

void try_current(Pending& item, util::ByteSource& copy, std::uint64_t /*size*/,
                 const std::string& source) {
  settle(item, exchange::restore_item_file(item.version->name, copy), source);
}

void try_earlier(Pending& item, util::ByteSource& copy, std::uint64_t size,
                 const std::string& source) {
  settle_earlier(item, exchange::restore_earlier_version(item.version->name, copy, size), source);
}

void try_folder(Pending& item, const fs::path& folder, const TryCopy& take) {
  for (const fs::path& candidate : exchange::restore_candidates(folder, item.version->name)) {
    std::optional<exchange::CopyFileSource> copy = exchange::CopyFileSource::open(candidate);
    if (!copy) continue;
    take(item, *copy, copy->size(), util::path_to_utf8(candidate));
    if (item.done) return;
  }
}

// One conversation for every item still missing: each copy the other node holds is taken back.
void try_node(std::vector<Pending>& items, const NetworkNode& node, const TryCopy& take) {
  // The records of the conversation (the other node's address, this node's as seen) are the
  // library's lines, not the restore's.
  const ConsoleFilter quiet(std::cout, true);
  converse(node, [&](exchange::PeerSession& session) {
    for (Pending& item : items) {
      if (item.done) continue;
      session.read_back(item.version->name, {}, [&](util::ByteSource& copy, std::uint64_t size) {
        take(item, copy, size, node.address);
      });
    }
  });
}

// Tries the sources in the order given for every item not done yet. A node that cannot be
// reached, or breaks off, is named once and left out of later passes; the other sources are
// still tried.
void restore_pass(std::vector<Pending>& items, const std::vector<std::string>& typed,
                  std::set<std::string>& broken, const TryCopy& take) {
  for (const std::string& text : typed) {
    if (std::all_of(items.begin(), items.end(), [](const Pending& item) { return item.done; })) {
      return;
    }
    if (broken.contains(text)) continue;
    if (const std::optional<NetworkNode> node = network_node(text)) {
      try {
        try_node(items, *node, take);
      } catch (const Error& e) {
        std::cerr << "#Error: " << util::printable_text(e.what()) << '\n';
        broken.insert(text);
      }
      continue;
    }
    for (Pending& item : items) {
      if (!item.done) try_folder(item, typed_path(text), take);
    }
  }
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
      items.push_back({&version, std::nullopt, !version.recorded_length(), std::nullopt});
  }
  std::set<std::string> broken;
  restore_pass(items, typed, broken, try_current);
  // With no copy of the current version anywhere, a copy of an earlier one.
  restore_pass(items, typed, broken, try_earlier);
  int restored = 0;
  bool earlier = false;
  for (const Pending& item : items) {
    const std::string& name = item.version->name;
    if (item.comeback) {
      std::cout << "Brought back [" << name << "] version " << item.comeback->from_version
                << " from " << *item.restored_from << " as version " << item.comeback->as_version
                << ": the changes of the versions after it are lost\n";
      ++restored;
      earlier = true;
    } else if (!item.version->recorded_length()) {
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
  command->callback([from, &action] { action = [from] { return restore(*from); }; });
}

}  // namespace karvelt::cli
