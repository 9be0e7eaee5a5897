/*
 * Sets up the exchange subcommand and runs rounds of swicharoos over a peer session, against known
 * nodes, one network address or a node folder. Parsing only stores an action; when that runs, it
 * picks the kind of peer, and each kind ends up in the same round loop with its own session. The
 * loop adds to one shared tally, from which the summary, the JSON document and the message after
 * an interruption are made. Rounds with a peer go on until one does not complete or the limit is
 * reached.
 */
#include "cli/exchange_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/count_option.h"
#include "cli/interruption.h"
#include "cli/network_node.h"
#include "cli/output.h"
#include "cli/peer_process.h"
#include "cli/progress.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/util/human_readable_size.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;
using exchange::SwicharooOutcome;
using exchange::SwicharooResult;

// The parser fills these after add_exchange_command has returned, so they live behind a shared
// pointer. An empty `other` is accepted only with `known`, and `rounds` limits each node
// separately: --known --count 3 --rounds 5 allows up to 15 swicharoos.
struct ExchangeOptions {
  std::string other;
  int rounds = 1000;
  OutputOptions output;
  bool known = false;
  int count = 1;
};

const char* outcome_name(SwicharooOutcome outcome) {
  switch (outcome) {
    case SwicharooOutcome::kDone:
      return "done";
    case SwicharooOutcome::kNothingToOffer:
      return "nothing to offer";
    case SwicharooOutcome::kNoOfferInReturn:
      return "no offer in return";
    case SwicharooOutcome::kRefusedTheirs:
      return "refused their file";
    case SwicharooOutcome::kOursRefused:
      return "our copy refused";
    case SwicharooOutcome::kTheirsRefused:
      return "their copy refused";
  }
  return "";
}

// The other side's names and reasons are its own choice: escaped, each stays one line and cannot
// act on the terminal. The JSON document escapes them as JSON does.
std::string line_of(const SwicharooResult& result) {
  const std::string theirs = util::printable_text(result.theirs);
  std::string reason = util::printable_text(result.reason);
  switch (result.outcome) {
    case SwicharooOutcome::kDone:
      return "Placed [" + result.ours + "] there and took [" + theirs + "] in";
    case SwicharooOutcome::kNothingToOffer:
      return "No item here needs a finger there";
    case SwicharooOutcome::kNoOfferInReturn:
      return "No offer in return for [" + result.ours + "]: " + reason;
    case SwicharooOutcome::kRefusedTheirs:
      return reason;
    case SwicharooOutcome::kOursRefused:
      return "[" + result.ours + "] not taken there: " + reason;
    case SwicharooOutcome::kTheirsRefused:
      return "[" + theirs + "] not taken here: " + reason;
  }
  return "";
}

nlohmann::json json_of(const SwicharooResult& result) {
  return {{"ours", result.ours},
          {"theirs", result.theirs},
          {"outcome", outcome_name(result.outcome)},
          {"bytes", result.bytes},
          {"reason", result.reason}};
}

// What the swicharoos of a run came to.
struct Tally {
  // Holds the round that ended a session too: three done and a fourth with nothing to offer give
  // four entries here but a `done` of 3.
  nlohmann::json rounds = nlohmann::json::array();
  int done = 0;
  std::int64_t bytes = 0;
  int nodes = 0;  // with --known: the nodes spoken with or tried
};

void run_rounds(exchange::PeerSession& session, const ExchangeOptions& options,
                const Output& output, Tally& tally) {
  for (int round = 0; round < options.rounds; ++round) {
    // Catches a Ctrl-C between rounds; the check in the callback catches one during a transfer.
    check_interruption();
    Progress progress("Swicharoo " + std::to_string(round + 1));
    const SwicharooResult result =
        session.swicharoo([&progress](std::uint64_t sent, std::uint64_t total) {
          check_interruption();
          progress.update(sent, total);
        });
    // Added before the outcome is looked at, so the bytes of a swicharoo that did not complete are
    // in the total as well.
    tally.bytes += result.bytes;
    tally.rounds.push_back(json_of(result));
    output.line(line_of(result));
    // Ends the rounds with this peer only; with --known the next node still gets its turn.
    if (result.outcome != SwicharooOutcome::kDone) break;
    ++tally.done;
  }
}

void with_folder(const ExchangeOptions& options, const Output& output, Tally& tally) {
  exchange::PeerProcess peer = start_peer(util::path_from_utf8(options.other), peer_wait_limit());
  try {
    run_rounds(peer.session(), options, output, tally);
  } catch (const Error&) {
    peer.rethrow();
  }
  peer.close();
}

// Known nodes in random order, validated ones first, at most `count`, each once.
std::vector<std::int64_t> pick_known_nodes(int count) {
  std::vector<std::int64_t> picked;
  const auto wanted = static_cast<std::size_t>(count);
  // Both passes fill the same list, so the second only makes up what the first left short: with a
  // count of 3 and two validated nodes found, it looks for one more. Each pass then makes at most
  // 24 draws.
  for (const bool validated : {true, false}) {
    // Draws repeat: a few times the count finds the distinct ones of a small registry.
    for (int draw = 0; draw < count * 8 && picked.size() < wanted; ++draw) {
      const std::optional<std::int64_t> id = store::get_random_node_id(validated);
      // No id came back for this pass, so further draws are pointless.
      if (!id) break;
      if (std::find(picked.begin(), picked.end(), *id) == picked.end()) picked.push_back(*id);
    }
  }
  return picked;
}

// One node after another: a node that cannot be reached or breaks off is named on standard
// error and the next one is tried. True when every one was spoken with.
bool with_known_nodes(const ExchangeOptions& options, const Output& output, Tally& tally) {
  bool all = true;
  for (const std::int64_t nodeid : pick_known_nodes(options.count)) {
    const std::optional<NetworkNode> node = known_network_node(nodeid);
    if (!node) continue;
    ++tally.nodes;
    output.line("Exchanging with " + node->address);
    try {
      converse(*node, [&](exchange::PeerSession& session) {
        run_rounds(session, options, output, tally);
      });
    } catch (const Error& e) {
      std::cerr << "#Error: " << util::printable_text(e.what()) << '\n';
      // Remembered for the exit status only; the rounds done before the error stay in the tally.
      all = false;
    }
  }
  return all;
}

int exchange_with(const ExchangeOptions& options, Tally& tally) {
  const Output output(options.output);
  bool all = true;
  if (options.known) {
    all = with_known_nodes(options, output, tally);
  } else if (const std::optional<NetworkNode> node = network_node(options.other)) {
    converse(*node,
             [&](exchange::PeerSession& session) { run_rounds(session, options, output, tally); });
  } else {
    // Text that network_node does not turn into a node is taken as a folder path.
    with_folder(options, output, tally);
  }
  const std::string with =
      options.known ? count_text(tally.nodes, "node") : util::printable_text(options.other);
  output.summary("exchanged with " + with + ": " + count_text(tally.done, "swicharoo") + ", " +
                 util::human_readable_file_size(tally.bytes, true));
  output.document({{"swicharoos", tally.done}, {"bytes", tally.bytes}, {"rounds", tally.rounds}});
  // Only a failed known node gives kExitFailure here; a refused swicharoo still ends in kExitOk,
  // and errors with the other two kinds of peer leave as exceptions.
  return all ? kExitOk : kExitFailure;
}

}  // namespace

void add_exchange_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<ExchangeOptions>();
  CLI::App* command = app.add_subcommand(
      "exchange", "Swicharoos with another node: its folder on this machine, or HOST:PORT");
  CLI::Option* other = command->add_option("OTHER_NODE", options->other,
                                           "The other node's folder, or its address HOST:PORT");
  command->add_option("--rounds", options->rounds, "At most this many swicharoos (default 1000)")
      ->check(count_option());
  add_output_options(*command, options->output, true);
  CLI::Option* known =
      command->add_flag("--known", options->known, "Known nodes at random, validated ones first")
          ->excludes(other);
  command->add_option("--count", options->count, "With --known: this many nodes (default 1)")
      ->check(count_option())
      ->needs(known);
  // OTHER_NODE cannot be marked required, as --known takes its place, so the callback checks for
  // it once parsing has filled the options.
  command->callback([options, &action] {
    if (!options->known && options->other.empty()) {
      throw CLI::RequiredError("OTHER_NODE or --known");
    }
    action = [options] {
      // Made outside exchange_with so that it outlives an interrupted exchange: stopped during the
      // fourth swicharoo, the message still counts three done.
      const auto tally = std::make_shared<Tally>();
      return run_interruptible([&] { return exchange_with(*options, *tally); },
                               [&] {
                                 return count_text(tally->done, "swicharoo") +
                                        " done; the one under way recorded no finger";
                               });
    };
  });
}

}  // namespace karvelt::cli
