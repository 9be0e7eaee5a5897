#include "cli/check_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/console_filter.h"
#include "cli/health_checks.h"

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
  return {{"healthy", report.healthy()}, {"checks", checks}, {"under_replicated", items}};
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
  std::cout << (report.healthy() ? "The node is healthy.\n" : "The node needs attention.\n");
}

int check(bool json) {
  HealthReport report;
  {
    // The library's own warnings would interleave with the report.
    const ConsoleSilence silence;
    report = check_node();
  }
  if (json) {
    std::cout << report_json(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n';
  } else {
    print_report(report);
  }
  return report.healthy() ? kExitOk : kExitFailure;
}

}  // namespace

void add_check_command(CLI::App& app, Action& action) {
  auto json = std::make_shared<bool>(false);
  CLI::App* command = app.add_subcommand("check", "Check the node's health");
  command->add_flag("--json", *json, "One JSON document instead of text");
  command->callback([json, &action] { action = [json] { return check(*json); }; });
}

}  // namespace karvelt::cli
