#include "cli/setting_value.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "cli/command.h"
#include "store/database_query.h"

namespace karvelt::cli {
namespace {

constexpr std::array<SettingInfo, 13> kSettings = {{
    {"ip", SettingKind::kText},
    {"unsecure_nick_name", SettingKind::kText},
    {"swicharoo_policy", SettingKind::kText},
    {"exclude_ip_list", SettingKind::kText},
    {"port", SettingKind::kInteger},
    {"listen_read_bytes", SettingKind::kInteger},
    {"max_simultaneous_connections", SettingKind::kInteger},
    {"listen_timeout_seconds", SettingKind::kInteger},
    {"server_send_package_size", SettingKind::kInteger},
    {"max_storage_space_other_mb", SettingKind::kInteger},
    {"swicharoo_minsize_accept_all", SettingKind::kInteger},
    {"swicharoo_file_maxsize_kb", SettingKind::kInteger},
    {"scheduler_wait_msec", SettingKind::kInteger},
}};

constexpr std::int64_t kHighestPort = 65535;

bool is_ip_literal(const std::string& text) {
  std::array<unsigned char, 16> address{};
  return ::inet_pton(AF_INET, text.c_str(), address.data()) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

std::int64_t parse_integer(const SettingInfo& setting, std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw CommandError("setting " + std::string(setting.name) + " takes a whole number, not [" +
                       std::string(text) + "]");
  }
  return value;
}

}  // namespace

std::span<const SettingInfo> node_settings() { return kSettings; }

const SettingInfo& find_setting(std::string_view name) {
  for (const SettingInfo& setting : kSettings) {
    if (setting.name == name) return setting;
  }
  throw CommandError("[" + std::string(name) +
                     "] is not a setting of the node (karvelt config list shows them)");
}

store::Setting parse_setting_value(const SettingInfo& setting, std::string_view text) {
  if (setting.kind == SettingKind::kText) {
    std::string value(text);
    if (setting.name == "ip" && !is_ip_literal(value)) {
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
  if (setting.name == "port" && (value < 1 || value > kHighestPort)) {
    throw CommandError("setting port takes a port from 1 to 65535, not [" + std::string(text) +
                       "]");
  }
  return value;
}

}  // namespace karvelt::cli
