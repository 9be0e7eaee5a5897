#include "cli/audit_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/console_filter.h"
#include "cli/peer_process.h"
#include "karvelt/publish/holding_proof.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/item_digest.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;

struct AuditOptions {
  fs::path other;
  bool json = false;
};

struct AuditRow {
  std::string item;
  std::int64_t version = 0;
  std::string result;  // "pass", "fail", "stale" (an older version than the item's) or "unchecked"
};

// One challenge for the finger `fingerid` of `item` at the other node, rated by its answer.
AuditRow audit_finger(exchange::PeerSession& session, const store::OwnedVersion& item,
                      std::int64_t fingerid) {
  AuditRow row{item.name, store::get_finger_version(fingerid).value_or(0), "unchecked"};
  if (row.version != item.data_version) {
    row.result = "stale";
    return row;
  }
  const std::optional<store::HoldingChallenge> challenge =
      publish::take_holding_challenge(item.name);
  if (!challenge) return row;
  const std::optional<std::string> answer = session.ask(item.name, *challenge);
  row.result = publish::check_holding_answer(fingerid, *challenge, answer) ? "pass" : "fail";
  return row;
}

std::vector<AuditRow> audit_node(exchange::PeerSession& session, std::int64_t nodeid) {
  std::vector<AuditRow> rows;
  for (const store::OwnedVersion& item : store::get_owned_versions()) {
    for (const std::int64_t fingerid : store::get_all_fingers(item.id)) {
      const std::optional<store::FingerData> finger = store::get_finger_data(fingerid);
      if (finger && finger->nodeid == nodeid) rows.push_back(audit_finger(session, item, fingerid));
    }
  }
  return rows;
}

void print_table(const std::vector<AuditRow>& rows) {
  std::size_t width = 4;
  for (const AuditRow& row : rows) width = std::max(width, row.item.size());
  std::cout << "item" << std::string(width - 4 + 2, ' ') << "version  result\n";
  for (const AuditRow& row : rows) {
    const std::string version = std::to_string(row.version);
    std::cout << row.item << std::string(width - row.item.size() + 2, ' ') << version
              << std::string(version.size() < 9 ? 9 - version.size() : 1, ' ') << row.result
              << '\n';
  }
}

int audit(const AuditOptions& options) {
  std::vector<AuditRow> rows;
  {
    const ConsoleSilence silence;
    PeerProcess peer(options.other);
    rows = audit_node(peer.session(), store::get_nodeid(peer.node().key));
  }
  const auto failed = std::count_if(rows.begin(), rows.end(),
                                    [](const AuditRow& row) { return row.result == "fail"; });
  if (options.json) {
    nlohmann::json fingers = nlohmann::json::array();
    for (const AuditRow& row : rows) {
      fingers.push_back({{"item", row.item}, {"version", row.version}, {"result", row.result}});
    }
    const nlohmann::json document = {{"fingers", fingers}, {"failed", failed}};
    std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    print_table(rows);
    std::cout << rows.size() << " fingers audited, " << failed << " failed\n";
  }
  return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void add_audit_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<AuditOptions>();
  CLI::App* command = app.add_subcommand(
      "audit", "Check that the node of another folder still holds this node's copies");
  command->add_option("OTHER_NODE_FOLDER", options->other, "The other node's folder")->required();
  command->add_flag("--json", options->json, "One JSON document instead of the table");
  command->callback([options, &action] { action = [options] { return audit(*options); }; });
}

}  // namespace karvelt::cli
