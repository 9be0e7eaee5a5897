// Settings lookups: the named values of configuration_string and configuration_int.
#ifndef KARVELT_STORE_CONFIGURATION_H_
#define KARVELT_STORE_CONFIGURATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace karvelt::store {

// A text setting or an integer setting. Callers comparing ports compare the
// decimal text of either form.
using Setting = std::variant<std::int64_t, std::string>;

// The setting `name`: the first non-empty configuration_string value, as text;
// else the first configuration_int value that is present, not 0 and not an empty
// text, as an integer (a fraction is cut toward zero); else `default_value`,
// after printing
//   "#WARNING, could not find information in config file, uses default value[ <default> ], entry
//   missing= <name>"
// where an absent default shows as "none". Without a node database it returns
// `default_value` at once and prints nothing. Throws FormatError when the
// integer row holds a text that does not read as a number.
std::optional<Setting> get_configuration_value(
    std::string_view name, const std::optional<Setting>& default_value = std::nullopt);

// The setting `name` as stored, for showing it, where the lookup above takes
// 0 and the empty text for a missing setting: the first configuration_string
// value when it is not empty; else the first configuration_int value that is
// not NULL or an empty text, 0 included (a fraction cut toward zero); else an
// empty configuration_string value. nullopt when no row holds a value, or
// without a node database. Prints nothing. Throws FormatError as the lookup does.
std::optional<Setting> get_stored_setting(std::string_view name);

// Makes `value` the setting `name`: a text goes into configuration_string, an
// integer into configuration_int. Every row of that name in that table takes
// the value (one row is added when there is none), and rows of that name in
// the other table are removed, so that the lookup then yields exactly `value`.
// One write transaction. Stops with status -2 when the node database is missing.
void set_configuration_value(std::string_view name, const Setting& value);

// Every configuration_string value named exclude_ip_list, in the engine's order.
// Stops with status -2 when the node database is missing.
std::vector<std::string> get_exclude_ip_list();

// The decimal text of an integer setting, the text of a text setting.
std::string setting_text(const Setting& setting);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_CONFIGURATION_H_
