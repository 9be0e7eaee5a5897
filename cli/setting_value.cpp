/*
 * Turns setting names and values typed by the operator into what the store works with, throwing
 * CommandError with the rejected text in brackets. The name is resolved to its entry first, and
 * that entry's kind and name then choose how the value is read and checked. Nothing is saved here:
 * the checked value goes back to the caller.
 */
#include "cli/setting_value.h"

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/util/ip_address.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::cli {
namespace {

std::int64_t parse_integer(const SettingInfo& setting, std::string_view text) {
  const std::optional<std::int64_t> value = util::parse_whole_number(text);
  if (!value) {
    throw CommandError("setting " + std::string(setting.name) + " takes a whole number, not [" +
                       std::string(text) + "]");
  }
  return *value;
}

}  // namespace

const SettingInfo& find_setting(std::string_view name) {
  if (const SettingInfo* setting = store::find_node_setting(name)) return *setting;
  throw CommandError("[" + std::string(name) +
                     "] is not a setting of the node (karvelt config list shows them)");
}

store::Setting parse_setting_value(const SettingInfo& setting, std::string_view text) {
  // The kind alone picks the type returned, so digits typed for a text setting stay a string.
  if (setting.kind == SettingKind::kText) {
    std::string value(text);
    if (setting.name == "ip" && !util::is_ip_address(value)) {
      throw CommandError("setting ip takes an IPv4 or IPv6 address, not [" + value + "]");
    }
    // A pattern that does not compile would make every later check of a node's address throw.
    if (setting.name == "exclude_ip_list") {
      if (const auto error = store::exclude_pattern_error(value)) {
        throw CommandError("setting exclude_ip_list takes an RE2 pattern, not [" + value +
                           "]: " + *error);
      }
    }
    return value;
  }
  const std::int64_t value = parse_integer(setting, text);
  // The range is checked after parsing: 70000 gets through parse_integer and is refused here.
  if (setting.name == "port" && !util::is_port(value)) {
    throw CommandError("setting port takes a port from 1 to 65535, not [" + std::string(text) +
                       "]");
  }
  return value;
}

}  // namespace karvelt::cli
