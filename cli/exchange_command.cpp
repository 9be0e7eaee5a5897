#include "cli/exchange_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/console_filter.h"
#include "cli/peer_process.h"
#include "cli/progress.h"
#include "karvelt/util/human_readable_size.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;
using exchange::SwicharooOutcome;
using exchange::SwicharooResult;

struct ExchangeOptions {
  std::string other;
  int rounds = 1000;
  bool json = false;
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

int exchange_with(const ExchangeOptions& options) {
  std::optional<ConsoleFilter> filter;
  std::optional<ConsoleSilence> silence;
  if (options.json) {
    silence.emplace();
  } else {
    filter.emplace(std::cout, true);
  }
  exchange::PeerProcess peer = start_peer(util::path_from_utf8(options.other), peer_wait_limit());
  nlohmann::json rounds = nlohmann::json::array();
  int done = 0;
  std::int64_t bytes = 0;
  try {
    for (int round = 0; round < options.rounds; ++round) {
      Progress progress("Swicharoo " + std::to_string(round + 1));
      const SwicharooResult result = peer.session().swicharoo(
          [&progress](std::uint64_t sent, std::uint64_t total) { progress.update(sent, total); });
      bytes += result.bytes;
      rounds.push_back(json_of(result));
      if (!options.json) std::cout << line_of(result) << '\n';
      if (result.outcome != SwicharooOutcome::kDone) break;
      ++done;
    }
  } catch (const Error&) {
    peer.rethrow();
  }
  peer.close();
  if (options.json) {
    const nlohmann::json document = {{"swicharoos", done}, {"bytes", bytes}, {"rounds", rounds}};
    std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    std::cout << done << " swicharoos done, " << util::human_readable_file_size(bytes)
              << " exchanged\n";
  }
  return kExitOk;
}

}  // namespace

void add_exchange_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<ExchangeOptions>();
  CLI::App* command =
      app.add_subcommand("exchange", "Swicharoos with the node of another folder on this machine");
  command->add_option("OTHER_NODE_FOLDER", options->other, "The other node's folder")->required();
  command->add_option("--rounds", options->rounds, "At most this many swicharoos (default 1000)")
      ->check(CLI::PositiveNumber);
  command->add_flag("--json", options->json, "One JSON document instead of lines");
  command->callback([options, &action] { action = [options] { return exchange_with(*options); }; });
}

}  // namespace karvelt::cli
