#include "cli/health_checks.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "cli/network_node.h"
#include "karvelt/crypto/aes_layout.h"
#include "karvelt/crypto/identity_files.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/restore.h"
#include "karvelt/publish/folder_package.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/file_names.h"
#include "karvelt/store/finger_audit.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/files.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

// Permission bits as chmod takes them: four octal digits, the set-id and sticky bits first.
std::string four_octal_digits(unsigned bits) {
  // Fills the digits from the right, three bits at a time: for mode 0640 it writes 0, 4, 6 and
  // then the leading 0. Bits above the lowest twelve are dropped.
  std::string digits(4, '0');
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, bits >>= 3U) {
    *digit = static_cast<char>('0' + (bits & 7U));
  }
  return digits;
}

// Text is returned as it is and whole numbers in decimal; a value of any other kind gives an empty
// string.
std::string text_of(const store::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return {};
}

// `quick`: SQLite's quick_check, which checks every page and record but not that each index
// matches its table; linear in the database's size where the full check is not.
CheckResult database_integrity(bool quick) {
  CheckResult result{"database_integrity", {}};
  try {
    // SQLite answers with the single row "ok" when it finds nothing wrong; otherwise each row
    // describes one defect and becomes one problem. A database too broken to query ends up in the
    // catch below as a problem too.
    for (const store::Row& row :
         store::query_all(quick ? "PRAGMA quick_check" : "PRAGMA integrity_check")) {
      const std::string line = row.empty() ? std::string() : text_of(row.front());
      if (line != "ok") result.problems.push_back("the database reports: " + line);
    }
  } catch (const store::DatabaseError& e) {
    result.problems.push_back(std::string("the database cannot be checked: ") + e.what());
  }
  return result;
}

void require_owner_only(const std::filesystem::path& file, CheckResult& result) {
  const std::optional<unsigned> bits = util::permission_bits(file);
  if (!bits || (*bits & 077U) == 0) return;
  result.problems.push_back(util::path_to_utf8(file) + " can be read or written by others (mode " +
                            four_octal_digits(*bits) + "): run chmod 600 " +
                            util::path_to_utf8(file));
}

CheckResult file_modes() {
  CheckResult result{"file_modes", {}};
  require_owner_only(store::get_database_file_path(), result);
  // The key file name is relative to the current folder; made absolute, the chmod advice works
  // from any directory.
  require_owner_only(std::filesystem::absolute(store::kSecretKeyFileName), result);
  return result;
}

// What brings a lost or damaged item file back: a copy of its current version at a known node
// (right after `recovery import` every item file is missing, and that is the way), else only a
// new publication from its source.
std::string remedy_for(const store::ItemCopies& item) {
  const std::optional<store::NodeData> holder =
      item.current_holder ? store::get_node_data(*item.current_holder) : std::nullopt;
  if (!holder) return "publish the item again";
  return "restore it with karvelt restore --from " + address_of(holder->ip, holder->port) +
         ", a node holding its current version (karvelt fingers " + item.name + " lists them all)";
}

// An item file holds the 8-byte prefix and the data, encrypted from the row's iv; the row's
// next_safe_iv lies past every block of it. With a recorded tree or digest its length and (unless
// `quick`) its bytes must be those of the published version.
CheckResult item_files(bool quick, const publish::ProgressCallback& progress,
                       const std::map<std::string, store::ItemCopies>& copies,
                       std::vector<std::string>& notes) {
  CheckResult result{"item_files", {}};
  const std::vector<store::OwnedVersion> versions = store::get_owned_versions();
  std::uint64_t total = 0;
  for (const store::OwnedVersion& version : versions) {
    total += static_cast<std::uint64_t>(version.recorded_length().value_or(0));
  }
  std::uint64_t before = 0;
  for (const store::OwnedVersion& version : versions) {
    const std::string& name = version.name;
    const std::filesystem::path file = store::ItemFiles(name).item_file();
    const auto [state, size] =
        publish::check_item_file(version, !quick, [&](std::uint64_t done, std::uint64_t) {
          if (progress) progress(before + done, total);
        });
    before += static_cast<std::uint64_t>(version.recorded_length().value_or(0));
    const std::string version_text = " version " + std::to_string(version.data_version);
    const auto remedy = [&copies, &name] {
      const auto found = copies.find(name);
      return found != copies.end() ? remedy_for(found->second) : "publish the item again";
    };
    switch (state) {
      case publish::ItemFileState::kMissing:
      case publish::ItemFileState::kNotRegular: {
        const bool missing = state == publish::ItemFileState::kMissing;
        std::string problem = "the item file of [" + name + "] is ";
        problem += missing ? "missing (" : "not a regular file (";
        problem += util::path_to_utf8(file);
        problem += missing ? "): " : "): move it away, then ";
        problem += remedy();
        result.problems.push_back(std::move(problem));
        continue;
      }
      case publish::ItemFileState::kWrongLength:
      case publish::ItemFileState::kDamaged: {
        std::string problem = "the item file of [" + name + "]";
        problem += version_text;
        problem += state == publish::ItemFileState::kDamaged ? " does not match its recorded digest"
                                                             : " is not of its recorded length";
        problem += ": ";
        problem += remedy();
        result.problems.push_back(std::move(problem));
        continue;
      }
      case publish::ItemFileState::kUnverified: {
        std::string note = "[" + name + "]";
        note += version_text;
        note += " has no recorded digest: publish it again to record one";
        notes.push_back(std::move(note));
        break;
      }
      case publish::ItemFileState::kIntact:
        break;
    }
    const std::uint64_t blocks = version.next_safe_iv > version.iv
                                     ? static_cast<std::uint64_t>(version.next_safe_iv - version.iv)
                                     : 0;
    if (size < crypto::s_random_aes_bytes || crypto::counter_blocks(size) > blocks) {
      result.problems.push_back("the item file of [" + name + "] has an impossible size (" +
                                std::to_string(size) + " bytes): publish the item again");
    }
  }
  return result;
}

// A publication writes "<name>.aes.<counter start>.tmp" and renames it into place; one still
// there was interrupted. The next publication or extraction of the item finishes or removes it.
CheckResult interrupted_publications() {
  CheckResult result{"interrupted_publications", {}};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(store::data_store_folder(), error)) {
    const std::string file = util::path_to_utf8(entry.path().filename());
    const auto temporary = store::parse_temporary_file_name(file);
    if (!temporary) continue;
    const std::string& name = temporary->name;
    std::string problem = "an interrupted publication of [" + name + "] left ";
    problem += file;
    problem += ": run karvelt extract ";
    problem += name;
    problem += " or publish it again";
    result.problems.push_back(std::move(problem));
  }
  for (const std::string& file : publish::interrupted_packings()) {
    result.problems.push_back("an interrupted folder packing left " + file +
                              ": the next folder publication removes it");
  }
  return result;
}

// A reception of a peer's copy and a restore write temporaries too; one left by a killed run is
// settled by the next reception (or drop) and the next restore.
CheckResult interrupted_copies() {
  CheckResult result{"interrupted_copies", {}};
  for (const std::string& file : exchange::interrupted_receptions()) {
    result.problems.push_back("an interrupted reception of a peer's copy left " + file +
                              ": the next exchange settles it");
  }
  for (const std::string& file : exchange::interrupted_restores()) {
    result.problems.push_back("an interrupted restore left " + file +
                              ": the next restore removes it");
  }
  return result;
}

// A copy that failed its last audit may be gone or damaged: it cannot be counted on.
CheckResult audits() {
  CheckResult result{"audits", {}};
  for (const store::FailedAudit& failed : store::get_failed_audits()) {
    const std::string holder =
        failed.ip.empty() ? "a node no longer known" : address_of(failed.ip, failed.port);
    result.problems.push_back("the copy of [" + failed.name + "] version " +
                              std::to_string(failed.data_version) + " at " + holder +
                              " failed its last audit: audit that node again, and exchange with "
                              "others for copies elsewhere");
  }
  return result;
}

std::vector<UnderReplicatedItem> under_replicated_items(
    const std::map<std::string, store::ItemCopies>& copies) {
  std::vector<UnderReplicatedItem> items;
  for (const auto& [name, item] : copies) {
    // A wanted count as get_wanted_fingers reads it: no integer is no count.
    const std::int64_t wanted = item.wanted_fingers.value_or(0);
    if (item.current < wanted) items.push_back({name, item.current, item.stale, wanted});
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return a.wanted - a.fingers > b.wanted - b.fingers;
  });
  return items;
}

}  // namespace

bool HealthReport::healthy(bool strict) const {
  return (!strict || under_replicated.empty()) &&
         std::all_of(checks.begin(), checks.end(),
                     [](const CheckResult& check) { return check.problems.empty(); });
}

HealthReport check_node(bool quick, const publish::ProgressCallback& progress) {
  HealthReport report;
  // One statement for every item's counts, not lookups per item.
  std::map<std::string, store::ItemCopies> copies;
  for (store::ItemCopies& item : store::get_item_copies()) {
    std::string name = item.name;
    copies.emplace(std::move(name), std::move(item));
  }
  report.checks.push_back(database_integrity(quick));
  report.checks.push_back({"identity_key_pair", crypto::identity_problems()});
  report.checks.push_back(file_modes());
  report.checks.push_back(item_files(quick, progress, copies, report.notes));
  report.checks.push_back(audits());
  report.checks.push_back(interrupted_publications());
  report.checks.push_back(interrupted_copies());
  report.under_replicated = under_replicated_items(copies);
  return report;
}

}  // namespace karvelt::cli
