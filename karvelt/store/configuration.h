// Settings lookups: the named values of configuration_string and configuration_int.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_CONFIGURATION_H_
#define KARVELT_STORE_CONFIGURATION_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace karvelt::store {

// A text setting or an integer setting. Callers comparing ports compare the
// decimal text of either form.
using Setting = std::variant<std::int64_t, std::string>;

// Where a setting is stored: configuration_int or configuration_string.
enum class SettingKind { kInteger, kText };

// A setting of the node with the value a new node database holds: `integer_default` for an
// integer setting, `text_default` for a text one.
struct NodeSetting {
  std::string_view name;
  SettingKind kind;
  std::int64_t integer_default = 0;
  std::string_view text_default;
};

// Every setting of a node, the text ones first, in the order the database is created with them.
std::span<const NodeSetting> node_settings();

// The settings of our own that bound the listener and the connections to other nodes
// (docs/network.md): integer settings a new database holds no row of, their defaults standing in.
std::span<const NodeSetting> own_settings();

// The setting `name` of node_settings() or own_settings(), or nullptr when the node has no such
// setting.
const NodeSetting* find_node_setting(std::string_view name);

// True when `setting` is one of own_settings().
bool is_own_setting(const NodeSetting& setting);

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

// The integer setting `name` as the node's limits read it: a stored integer 0 is a limit of 0
// (where get_configuration_value takes it for missing); a text setting that is a whole number
// (util::parse_whole_number) is that number. Anything else, missing included, gives
// `default_value` after get_configuration_value's warning line. Without a node database,
// `default_value` and nothing printed. Throws FormatError as get_configuration_value does.
std::int64_t get_integer_setting(std::string_view name, std::int64_t default_value);
// The same with the value a new database holds for that setting of node_settings() (0 for a
// name that is none of them).
std::int64_t get_integer_setting(std::string_view name);

// The setting `name` of own_settings() as get_integer_setting reads it, but without a row of it
// its default, and nothing printed: a database made before the setting existed holds none.
std::int64_t get_own_setting(std::string_view name);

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
