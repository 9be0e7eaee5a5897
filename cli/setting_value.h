// The node's settings as the operator names them, and the checks of values typed for them.
#ifndef KARVELT_CLI_SETTING_VALUE_H_
#define KARVELT_CLI_SETTING_VALUE_H_

#include <string_view>

#include "karvelt/store/configuration.h"

namespace karvelt::cli {

// The node's settings are store::node_settings(); the operator command names them so.
using SettingKind = store::SettingKind;
using SettingInfo = store::NodeSetting;
using store::node_settings;

// The setting named `name`. Throws CommandError for a name that is not a setting of the node.
const SettingInfo& find_setting(std::string_view name);

// `text` as a value of `setting`: an integer setting takes a decimal integer, a text setting
// any text, except that `ip` takes only an IPv4 or IPv6 literal, `exclude_ip_list` only a
// pattern RE2 compiles, and `port` only 1 to 65535.
// Throws CommandError saying what is wrong.
store::Setting parse_setting_value(const SettingInfo& setting, std::string_view text);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_SETTING_VALUE_H_
