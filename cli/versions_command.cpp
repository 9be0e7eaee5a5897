/*
 * Lists the kept versions of one owned item and matches them with the copies other nodes hold. The
 * command's callback only stores an action; when that runs, versions() loads the item, its
 * versions and its copies, listed_versions joins them, and one of the two printers writes the
 * result. Versions with the same `iv` are treated as having the same item file, which decides both
 * the "content of version" note and which copies count. The joined entries hold pointers into the
 * loaded vectors, so those must stay alive and unchanged until printing is over.
 */
#include "cli/versions_command.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "cli/output.h"
#include "karvelt/crypto/aes_layout.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/finger_audit.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_version.h"

namespace karvelt::cli {
namespace {

struct VersionsOptions {
  std::string name;
  bool json = false;
};

// One version as listed: its record, the earlier version whose item file it is (a version
// brought back), and the copies held of that item file.
struct Listed {
  // Points into the vector given to listed_versions, as `copies` points into the vector of copies;
  // neither owns anything.
  const store::ItemVersion* version = nullptr;
  std::optional<std::int64_t> same_as;
  std::vector<const store::ItemCopy*> copies;
};

// The version whose item file a finger of `finger_version` holds: the newest numbered at or
// below it (numbers rise without a new item file too), or none when the versions kept begin
// later.
const store::ItemVersion* held_version(const std::vector<store::ItemVersion>& versions,
                                       std::int64_t finger_version) {
  // Numbers are not compared with each other: the last match wins, so `versions` must be in
  // ascending order. With versions 3, 5 and 6 kept, a finger at 5 gives 5, one at 4 gives 3, and
  // one at 2 gives null.
  const store::ItemVersion* held = nullptr;
  for (const store::ItemVersion& version : versions) {
    if (version.number <= finger_version) held = &version;
  }
  return held;
}

// Bytes of data in a version: the recorded source size if there is one, else the recorded length
// less the 8-byte random prefix, so 1008 gives 1000. Nothing when neither is recorded.
std::optional<std::int64_t> data_size(const store::ItemVersion& version) {
  if (version.source_size) return version.source_size;
  const std::optional<std::int64_t> length = version.recorded_length();
  if (!length) return std::nullopt;
  // The cast keeps the subtraction signed; the constant is a std::size_t.
  return *length - static_cast<std::int64_t>(crypto::s_random_aes_bytes);
}

// Builds one entry per version, in the order given, and appends to `unrecorded` the copies that no
// kept version accounts for. A copy can appear under several entries: if version 3 brought back
// the file of version 1, a copy at 1 is listed under both, so the counts may add up to more than
// the number of copies.
std::vector<Listed> listed_versions(const std::vector<store::ItemVersion>& versions,
                                    const std::vector<store::ItemCopy>& copies,
                                    std::vector<const store::ItemCopy*>& unrecorded) {
  std::vector<Listed> listed;
  for (const store::ItemVersion& version : versions) {
    Listed entry{&version, std::nullopt, {}};
    for (const store::ItemVersion& earlier : versions) {
      // Stops at the first match, which in ascending order is the oldest version with this file:
      // if 1, 3 and 5 share it, 5 refers to 1, not to 3.
      if (earlier.number < version.number && earlier.iv == version.iv) {
        entry.same_as = earlier.number;
        break;
      }
    }
    for (const store::ItemCopy& copy : copies) {
      const store::ItemVersion* held = held_version(versions, copy.data_version);
      // Compares the `iv` rather than the version itself, so a copy fetched under an earlier
      // number also counts for the version that brought its file back.
      if (held != nullptr && held->iv == version.iv) entry.copies.push_back(&copy);
    }
    listed.push_back(std::move(entry));
  }
  for (const store::ItemCopy& copy : copies) {
    // The null case skipped above. Every copy thus ends up either in at least one entry or here,
    // and never in both.
    if (held_version(versions, copy.data_version) == nullptr) unrecorded.push_back(&copy);
  }
  return listed;
}

// Shows the number recorded for the copy, which can differ from the version it is printed under,
// as when that version brought an older file back.
std::string holder_text(const store::ItemCopy& copy) {
  return copy.ip + ":" + copy.port + " (node " + std::to_string(copy.nodeid) + ") holds version " +
         std::to_string(copy.data_version) + (copy.verified ? ", verified" : "");
}

void print_text(const std::string& name, const std::vector<Listed>& listed,
                const std::vector<const store::ItemCopy*>& unrecorded) {
  // The text is gathered first and written in one go, so an exception while formatting leaves
  // standard output without half a listing.
  std::ostringstream out;
  out << "[" << name << "]: " << listed.size() << (listed.size() == 1 ? " version" : " versions")
      << '\n';
  // Walks backwards to put the newest version first, given the ascending order that held_version
  // needs.
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
    const store::ItemVersion& version = *it->version;
    out << "version " << version.number << (version.current ? " (current)" : "");
    out << (version.published ? ", published " + utc_text(*version.published) + " UTC"
                              : ", published before versions were kept");
    // An unknown size is left out of the line; the JSON form writes null instead.
    if (const auto size = data_size(version)) out << ", " << *size << " bytes";
    if (it->same_as) out << ", the content of version " << *it->same_as;
    std::int64_t verified = 0;
    for (const store::ItemCopy* copy : it->copies) verified += copy->verified ? 1 : 0;
    out << ": " << it->copies.size() << (it->copies.size() == 1 ? " copy, " : " copies, ")
        << verified << " verified\n";
    for (const store::ItemCopy* copy : it->copies) out << "  " << holder_text(*copy) << '\n';
  }
  for (const store::ItemCopy* copy : unrecorded) {
    out << "copy of a version not kept: " << holder_text(*copy) << '\n';
  }
  std::cout << out.str();
}

nlohmann::json holder_json(const store::ItemCopy& copy) {
  return {{"node", copy.nodeid},
          {"ip", copy.ip},
          {"port", copy.port},
          {"version", copy.data_version},
          {"verified", copy.verified}};
}

// Gives null for a missing value, so the key stays in the document and readers need not test for
// its presence.
nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Writes the same facts as print_text, but with versions in stored order, not newest first. The
// last call has to be qualified with cli:: because this function hides the other print_json inside
// the unnamed namespace.
void print_json(const std::string& name, const std::vector<Listed>& listed,
                const std::vector<const store::ItemCopy*>& unrecorded) {
  nlohmann::json versions = nlohmann::json::array();
  // Stays 0 in the output when no kept version is marked current.
  std::int64_t current = 0;
  for (const Listed& entry : listed) {
    const store::ItemVersion& version = *entry.version;
    if (version.current) current = version.number;
    nlohmann::json holders = nlohmann::json::array();
    std::int64_t verified = 0;
    for (const store::ItemCopy* copy : entry.copies) {
      holders.push_back(holder_json(*copy));
      verified += copy->verified ? 1 : 0;
    }
    // "length" is the recorded length, random prefix included, while "size" is that of the data
    // alone. "copies" and "verified" are counts over "holders".
    versions.push_back(
        {{"version", version.number},
         {"current", version.current},
         {"counter_start", version.iv},
         {"length", optional_json(version.recorded_length())},
         {"size", optional_json(data_size(version))},
         {"published", version.published ? nlohmann::json(utc_text(*version.published))
                                         : nlohmann::json(nullptr)},
         {"sha256", version.digest ? nlohmann::json(version.digest->sha256) : nullptr},
         {"root", version.tree ? nlohmann::json(version.tree->root) : nullptr},
         {"same_as", optional_json(entry.same_as)},
         {"copies", entry.copies.size()},
         {"verified", verified},
         {"holders", holders}});
  }
  nlohmann::json others = nlohmann::json::array();
  for (const store::ItemCopy* copy : unrecorded) others.push_back(holder_json(*copy));
  const nlohmann::json document = {
      {"name", name}, {"current", current}, {"versions", versions}, {"unkept_copies", others}};
  // A name stored before names had to be UTF-8 is shown with U+FFFD in place of its bad bytes.
  cli::print_json(document);
}

// Runs the command. An unknown name ends in CommandError before the node database is opened here.
int versions(const VersionsOptions& options) {
  const std::optional<store::OwnedVersion> item = store::get_owned_version(options.name);
  if (!item) throw CommandError("no owned data named [" + options.name + "]");
  store::Connection db = store::open_node_database();
  // `kept` and `copies` own the records that `listed` and `unrecorded` point to, so they must be
  // declared before them and not be modified afterwards.
  const std::vector<store::ItemVersion> kept = store::get_item_versions(db, item->id);
  const std::vector<store::ItemCopy> copies = store::get_item_copies(db, item->id);
  std::vector<const store::ItemCopy*> unrecorded;
  const std::vector<Listed> listed = listed_versions(kept, copies, unrecorded);
  if (options.json) {
    print_json(item->name, listed, unrecorded);
  } else {
    print_text(item->name, listed, unrecorded);
  }
  return kExitOk;
}

}  // namespace

void add_versions_command(CLI::App& app, Action& action) {
  // Shared because the parser fills in the options by reference after this function has returned,
  // and the action reads them later still.
  auto options = std::make_shared<VersionsOptions>();
  CLI::App* command = app.add_subcommand(
      "versions", "The versions kept of an owned item and the copies other nodes hold of each");
  completes(command->add_option("NAME", options->name, "Name of the owned item")->required(),
            Completion::kItems);
  command->add_flag("--json", options->json, "One JSON document instead of the listing");
  // Parsing only chooses the action; no lookup or output happens until the caller runs it.
  // `action` is held by reference and must still exist when the callback fires.
  command->callback([options, &action] { action = [options] { return versions(*options); }; });
}

}  // namespace karvelt::cli
