#include "cli/check_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/console_filter.h"
#include "cli/health_checks.h"
#include "cli/output.h"
#include "cli/progress.h"

namespace karvelt::cli {
namespace {

nlohmann::json report_json(const HealthReport& report) {
  nlohmann::json checks = nlohmann::json::array();
  for (const CheckResult& check : report.checks) {
    checks.push_back(
        {{"name", check.name}, {"ok", check.problems.empty()}, {"problems", check.problems}});
  }
  nlohmann::json items = nlohmann::json::array();
  for (const UnderReplicatedItem& item : report.under_replicated) {
    items.push_back({{"name", item.name}, {"fingers", item.fingers}, {"wanted", item.wanted}});
  }
  return {{"healthy", report.healthy()},
          {"checks", checks},
          {"under_replicated", items},
          {"notes", report.notes}};
}

void print_report(const HealthReport& report) {
  for (const CheckResult& check : report.checks) {
    std::cout << (check.problems.empty() ? "ok       " : "PROBLEM  ") << check.name << '\n';
    for (const std::string& problem : check.problems) std::cout << "  - " << problem << '\n';
  }
  std::cout << (report.under_replicated.empty() ? "ok       " : "PROBLEM  ") << "fingers\n";
  for (const UnderReplicatedItem& item : report.under_replicated) {
    std::cout << "  - [" << item.name << "] has " << item.fingers << " of " << item.wanted
              << " wanted fingers\n";
  }
  for (const std::string& note : report.notes) std::cout << "note     " << note << '\n';
  std::cout << (report.healthy() ? "The node is healthy.\n" : "The node needs attention.\n");
}

int check(bool json, bool quick) {
  HealthReport report;
  {
    // The library's own warnings would interleave with the report.
    const ConsoleSilence silence;
    Progress progress("check");
    report = check_node(quick, [&progress](std::uint64_t done, std::uint64_t total) {
      progress.update(done, total);
    });
  }
  if (json) {
    print_json(report_json(report));
  } else {
    print_report(report);
  }
  return report.healthy() ? kExitOk : kExitFailure;
}

}  // namespace

void add_check_command(CLI::App& app, Action& action) {
  auto json = std::make_shared<bool>(false);
  auto quick = std::make_shared<bool>(false);
  CLI::App* command = app.add_subcommand("check", "Check the node's health");
  command->add_flag("--json", *json, "One JSON document instead of text");
  command->add_flag("--quick", *quick,
                    "Compare item files with their recorded lengths only, without hashing them, "
                    "and check the database without matching its indexes to its tables");
  command->callback(
      [json, quick, &action] { action = [json, quick] { return check(*json, *quick); }; });
}

}  // namespace karvelt::cli
