#include "cli/audit_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_filter.h"
#include "cli/network_node.h"
#include "cli/output.h"
#include "cli/peer_process.h"
#include "karvelt/publish/holding_proof.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;

struct AuditOptions {
  std::string other;
  OutputOptions output;
};

struct AuditRow {
  std::string item;
  std::int64_t version = 0;
  std::string result;  // "pass", "fail", "stale" (an older version than the item's) or "unchecked"
};

// A finger to challenge: its row in the table, its id and its item.
struct Challenged {
  std::size_t row = 0;
  std::int64_t finger_id = 0;
  store::OwnedVersion item;
};

// The answers of the other node to the challenges taken for `fingers`, rated in one transaction
// as they are, also when the other side goes away midway (the error rethrown).
void ask_and_rate(exchange::PeerSession& session, const std::vector<Challenged>& fingers,
                  std::vector<AuditRow>& rows) {
  std::vector<store::OwnedVersion> versions;
  versions.reserve(fingers.size());
  for (const Challenged& finger : fingers) versions.push_back(finger.item);
  const std::vector<std::optional<store::HoldingChallenge>> challenges =
      publish::take_holding_challenges(versions);
  std::vector<exchange::HeldChallenge> asked;
  std::vector<const Challenged*> asked_for;
  for (std::size_t i = 0; i < fingers.size(); ++i) {
    if (!challenges[i]) continue;
    asked.push_back({fingers[i].item.name, *challenges[i]});
    asked_for.push_back(&fingers[i]);
  }
  std::vector<std::optional<std::string>> answers;
  const auto rate = [&] {
    std::vector<publish::HoldingAnswer> rated;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      rated.push_back({asked_for[i]->finger_id, asked[i].challenge, answers[i]});
    }
    const std::vector<bool> passed = publish::check_holding_answers(rated);
    for (std::size_t i = 0; i < passed.size(); ++i) {
      rows[asked_for[i]->row].result = passed[i] ? "pass" : "fail";
    }
  };
  try {
    session.ask(asked, answers);
  } catch (const Error&) {
    // A side that went away, a wait or a connection that ran out: the answers that came count.
    rate();
    throw;
  }
  rate();
}

// One challenge for each finger this node has at the other node, in item order. The challenges
// are all taken in one transaction and the ratings all committed in another: the audit flushes
// the database twice, however many fingers it checks, and a kill on the way loses at most the
// ratings of this audit.
std::vector<AuditRow> audit_node(exchange::PeerSession& session, std::int64_t nodeid) {
  std::map<std::int64_t, store::OwnedVersion> items;
  for (store::OwnedVersion& item : store::get_owned_versions()) items[item.id] = std::move(item);
  std::vector<AuditRow> rows;
  std::vector<Challenged> fingers;
  for (const store::NodeFinger& finger : store::get_node_fingers(nodeid)) {
    const auto item = items.find(finger.dataid);
    if (item == items.end()) continue;
    const bool stale = finger.data_version != item->second.data_version;
    rows.push_back({item->second.name, finger.data_version, stale ? "stale" : "unchecked"});
    if (!stale) fingers.push_back({rows.size() - 1, finger.id, item->second});
  }
  ask_and_rate(session, fingers, rows);
  return rows;
}

void print_table(const Output& output, const std::vector<AuditRow>& rows) {
  std::size_t width = 4;
  for (const AuditRow& row : rows) width = std::max(width, row.item.size());
  output.line("item" + std::string(width - 4 + 2, ' ') + "version  result");
  for (const AuditRow& row : rows) {
    const std::string version = std::to_string(row.version);
    output.line(row.item + std::string(width - row.item.size() + 2, ' ') + version +
                std::string(version.size() < 9 ? 9 - version.size() : 1, ' ') + row.result);
  }
}

std::int64_t count_of(const std::vector<AuditRow>& rows, std::string_view result) {
  return std::count_if(rows.begin(), rows.end(),
                       [result](const AuditRow& row) { return row.result == result; });
}

int audit(const AuditOptions& options) {
  const Output output(options.output);
  std::vector<AuditRow> rows;
  {
    // The library's lines of the conversation are not the audit's, but with --verbose.
    std::optional<ConsoleSilence> silence;
    if (!output.verbose()) silence.emplace();
    if (const std::optional<NetworkNode> node = network_node(options.other)) {
      converse(*node, [&rows](exchange::PeerSession& session) {
        rows = audit_node(session, store::get_nodeid(session.introduction().node.key));
      });
    } else {
      exchange::PeerProcess peer =
          start_peer(util::path_from_utf8(options.other), peer_wait_limit());
      try {
        rows = audit_node(peer.session(), store::get_nodeid(peer.node().key));
      } catch (const Error&) {
        peer.rethrow();
      }
      peer.close();
    }
  }
  const std::int64_t failed = count_of(rows, "fail");
  const std::int64_t checked = count_of(rows, "pass") + failed;
  print_table(output, rows);
  if (checked == 0 && !rows.empty()) {
    output.line("No finger there could be checked: " + std::to_string(count_of(rows, "stale")) +
                " stale, " + std::to_string(count_of(rows, "unchecked")) + " unchecked");
  }
  output.summary("audited " + count_text(static_cast<std::int64_t>(rows.size()), "finger") +
                 " at " + util::printable_text(options.other) + ": " + std::to_string(checked) +
                 " checked, " + std::to_string(failed) + " failed");
  nlohmann::json fingers = nlohmann::json::array();
  for (const AuditRow& row : rows) {
    fingers.push_back({{"item", row.item}, {"version", row.version}, {"result", row.result}});
  }
  output.document({{"fingers", fingers}, {"checked", checked}, {"failed", failed}});
  // Fingers that are there but none checked prove nothing about the copies: not a pass.
  return failed == 0 && (checked > 0 || rows.empty()) ? kExitOk : kExitFailure;
}

}  // namespace

void add_audit_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<AuditOptions>();
  CLI::App* command = app.add_subcommand(
      "audit", "Check that another node (a folder, or HOST:PORT) still holds this node's copies");
  command->add_option("OTHER_NODE", options->other, "The other node's folder, or HOST:PORT")
      ->required();
  add_output_options(*command, options->output, true);
  command->callback([options, &action] { action = [options] { return audit(*options); }; });
}

}  // namespace karvelt::cli
