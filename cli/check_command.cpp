/*
 * Builds the node's health report and prints it as text or as one JSON document. Parsing only
 * stores an action; when that runs, `check` reads the sizes of the owned items, runs the health
 * checks under a progress display, and passes both results to either the JSON builders or the text
 * printers. Both forms and the exit status take their verdict from the same report and the same
 * `strict`, so they agree.
 */
#include "cli/check_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/console_filter.h"
#include "cli/health_checks.h"
#include "cli/item_sizes.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/status_json.h"
#include "karvelt/util/human_readable_size.h"

namespace karvelt::cli {
namespace {

nlohmann::json items_json(const std::vector<ItemSizes>& items) {
  // Made an array from the start, so that a node without items gives [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const ItemSizes& item : items) {
    nlohmann::json entry = {{"name", item.name}, {"version", item.version}};
    // update() overwrites keys that exist already, so the size fields must not use "name" or
    // "version".
    entry.update(size_fields(item));
    list.push_back(std::move(entry));
  }
  return list;
}

// "item     [a.txt] version 2: 6 B of data, item file 14 B"
void print_items(const std::vector<ItemSizes>& items) {
  // An empty optional prints as "unknown", a size of 0 as a size. The item file is tested before
  // the call, so its absence reads "missing" instead.
  const auto size = [](const std::optional<std::int64_t>& bytes) {
    return bytes ? util::human_readable_file_size(*bytes, true) : std::string("unknown");
  };
  for (const ItemSizes& item : items) {
    std::cout << "item     [" << item.name << "] version " << item.version << ": "
              << size(item.data) << " of data, item file "
              << (item.item_file ? size(item.item_file) : std::string("missing"));
    if (item.published) std::cout << ", published " << utc_text(*item.published) << " UTC";
    std::cout << '\n';
  }
}

nlohmann::json report_json(const HealthReport& report, bool strict) {
  nlohmann::json checks = nlohmann::json::array();
  for (const CheckResult& check : report.checks) {
    checks.push_back(
        {{"name", check.name}, {"ok", check.problems.empty()}, {"problems", check.problems}});
  }
  nlohmann::json items = nlohmann::json::array();
  for (const UnderReplicatedItem& item : report.under_replicated) {
    items.push_back({{"name", item.name},
                     {"fingers", item.fingers},
                     {"stale", item.stale},
                     {"wanted", item.wanted}});
  }
  return {{"healthy", report.healthy(strict)},
          {"checks", checks},
          {"under_replicated", items},
          {"notes", report.notes}};
}

// Too few copies is a warning, unless `strict` makes it a problem.
void print_report(const HealthReport& report, bool strict) {
  for (const CheckResult& check : report.checks) {
    std::cout << (check.problems.empty() ? "ok       " : "PROBLEM  ") << check.name << '\n';
    for (const std::string& problem : check.problems) std::cout << "  - " << problem << '\n';
  }
  // This line is worked out apart from the checks above: with items listed it reads PROBLEM under
  // `strict` and warning otherwise.
  const bool few = !report.under_replicated.empty();
  std::cout << (!few ? "ok       " : strict ? "PROBLEM  " : "warning  ") << "fingers\n";
  for (const UnderReplicatedItem& item : report.under_replicated) {
    // With 7 fingers, 9 wanted and 2 stale the line reads "has 7 of 9 wanted copies of its current
    // version, and 2 of older versions": stale copies are not added to the 7.
    std::cout << "  - [" << item.name << "] has " << item.fingers << " of " << item.wanted
              << " wanted copies of its current version";
    if (item.stale > 0) std::cout << ", and " << item.stale << " of older versions";
    std::cout << '\n';
  }
  for (const std::string& note : report.notes) std::cout << "note     " << note << '\n';
  // A failed verdict goes first, so the advice to exchange appears only on a node that counts as
  // healthy.
  if (!report.healthy(strict)) {
    std::cout << "The node needs attention.\n";
  } else if (few) {
    std::cout << "The node is healthy; some items have fewer copies than wanted: exchange with "
                 "other nodes.\n";
  } else {
    std::cout << "The node is healthy.\n";
  }
}

int check(bool json, bool quick, bool strict) {
  HealthReport report;
  const std::vector<ItemSizes> items = owned_item_sizes();
  {
    // The library's own warnings would interleave with the report.
    const ConsoleSilence silence;
    // The callback below holds this by reference, for the length of the call only. Both objects
    // end with the block, the progress before the silence, and so before the report is printed.
    Progress progress("check");
    report = check_node(quick, [&progress](std::uint64_t done, std::uint64_t total) {
      progress.update(done, total);
    });
  }
  if (json) {
    nlohmann::json document = report_json(report, strict);
    // The sizes are no part of HealthReport, so they join here as a fifth key beside the four of
    // `report_json`.
    document["items"] = items_json(items);
    print_json(document);
  } else {
    print_items(items);
    print_report(report, strict);
  }
  // Only the report decides: an item file printed as "missing" does not change the status by
  // itself.
  return report.healthy(strict) ? kExitOk : kExitFailure;
}

}  // namespace

// CLI11 writes the flags through references during parsing, after this function has returned, so
// the callback and the action share ownership of them. `action` itself is held by reference and
// must outlive the parse.
void add_check_command(CLI::App& app, Action& action) {
  auto json = std::make_shared<bool>(false);
  auto quick = std::make_shared<bool>(false);
  auto strict = std::make_shared<bool>(false);
  CLI::App* command = app.add_subcommand("check", "Check the node's health");
  command->add_flag("--json", *json, "One JSON document instead of text");
  command->add_flag("--quick", *quick,
                    "Compare item files with their recorded lengths only, without hashing them, "
                    "and check the database without matching its indexes to its tables");
  command->add_flag("--strict", *strict,
                    "Also fail when an item has fewer copies of its current version than wanted");
  command->callback([json, quick, strict, &action] {
    action = [json, quick, strict] { return check(*json, *quick, *strict); };
  });
}

}  // namespace karvelt::cli
