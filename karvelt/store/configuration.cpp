#include "karvelt/store/configuration.h"

#include <array>

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/util/console.h"
#include "karvelt/util/error.h"
#include "karvelt/util/public_ip.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::store {
namespace {

constexpr char kAbsentDefault[] = "none";

constexpr std::array<NodeSetting, 13> kNodeSettings = {{
    {"ip", SettingKind::kText, 0, util::kUnknownPublicAddress},
    {"unsecure_nick_name", SettingKind::kText, 0, "Alice"},
    {"swicharoo_policy", SettingKind::kText, 0, internal::kGrantAllPolicy},
    {"exclude_ip_list", SettingKind::kText, 0, "nothing"},
    {"port", SettingKind::kInteger, 46000, ""},
    {"listen_read_bytes", SettingKind::kInteger, 10000, ""},
    {"max_simultaneous_connections", SettingKind::kInteger, 5, ""},
    {"listen_timeout_seconds", SettingKind::kInteger, 5, ""},
    {"server_send_package_size", SettingKind::kInteger, 32768, ""},
    {"max_storage_space_other_mb", SettingKind::kInteger, 16384, ""},
    {"swicharoo_minsize_accept_all", SettingKind::kInteger, 65536, ""},
    {"swicharoo_file_maxsize_kb", SettingKind::kInteger, 65536, ""},
    {"scheduler_wait_msec", SettingKind::kInteger, 10000, ""},
}};

// The bounds of the listener and of every connection to another node (the time limits' defaults
// are the transport's own, transport::Limits), and the pieces a holding proof names. A new database
// holds no row of them, so that it keeps exactly the settings above; a lookup of a missing one
// takes its default silently.
constexpr std::array<NodeSetting, 6> kOwnSettings = {{
    {"max_conversations", SettingKind::kInteger, 64, ""},
    {"max_conversations_per_ip", SettingKind::kInteger, 4, ""},
    {"handshake_limit_ms", SettingKind::kInteger, 10'000, ""},
    {"read_wait_limit_ms", SettingKind::kInteger, 30'000, ""},
    {"conversation_limit_ms", SettingKind::kInteger, 14'400'000, ""},
    {"audit_pieces", SettingKind::kInteger, 16, ""},
}};

std::int64_t double_to_integer(double number) {
  const std::optional<std::int64_t> whole = whole_part(number);
  if (!whole) throw FormatError("integer setting out of range: " + std::to_string(number));
  return *whole;
}

std::int64_t text_to_integer(const std::string& text) {
  const std::optional<std::int64_t> number = util::parse_whole_number(text);
  if (!number) throw FormatError("integer setting is not a number: \"" + text + "\"");
  return *number;
}

// The integer value of a configuration_int row, or nullopt when it holds none
// (no row, NULL or an empty text).
std::optional<std::int64_t> stored_integer(const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return double_to_integer(*d);
  if (const auto* s = std::get_if<std::string>(&value)) {
    return s->empty() ? std::nullopt : std::optional(text_to_integer(*s));
  }
  throw FormatError("integer setting holds a blob");
}

// The integer value of a configuration_int row, or nullopt when the row counts
// as missing (none, NULL, 0 or an empty text). A fraction is tested for 0
// before it is cut, so 0.5 counts as present.
std::optional<std::int64_t> integer_setting(const Value& value) {
  // Only numeric zeros are caught here. A stored text "0" passes both tests and comes back from
  // stored_integer as a present 0.
  if (const auto* i = std::get_if<std::int64_t>(&value); i != nullptr && *i == 0) {
    return std::nullopt;
  }
  if (const auto* d = std::get_if<double>(&value); d != nullptr && *d == 0.0) return std::nullopt;
  return stored_integer(value);
}

// The first configuration_string value and the first configuration_int value
// of `name`, NULL where there is none: both in one statement, so a lookup
// costs one connection.
Row setting_rows(std::string_view name) {
  // Each subquery yields NULL when it finds no row, so the statement gives exactly one row and
  // next() can be dereferenced unchecked. The name is bound twice, once for each table. Callers
  // check database_exists() first.
  const std::string key(name);
  Cursor rows = execute(
      "SELECT (SELECT value FROM configuration_string WHERE name = ? ORDER BY rowid LIMIT 1), "
      "(SELECT value FROM configuration_int WHERE name = ? ORDER BY rowid LIMIT 1)",
      {key, key});
  return *rows.next();
}

}  // namespace

std::span<const NodeSetting> node_settings() { return kNodeSettings; }

std::span<const NodeSetting> own_settings() { return kOwnSettings; }

const NodeSetting* find_node_setting(std::string_view name) {
  for (const std::span<const NodeSetting> settings : {node_settings(), own_settings()}) {
    for (const NodeSetting& setting : settings) {
      if (setting.name == name) return &setting;
    }
  }
  return nullptr;
}

bool is_own_setting(const NodeSetting& setting) {
  return &setting >= kOwnSettings.data() && &setting < kOwnSettings.data() + kOwnSettings.size();
}

std::string setting_text(const Setting& setting) {
  if (const auto* i = std::get_if<std::int64_t>(&setting)) return std::to_string(*i);
  // The variant has just two alternatives, so this get cannot throw.
  return std::get<std::string>(setting);
}

namespace {

void print_missing_setting(std::string_view name, const std::optional<Setting>& default_value) {
  util::print_line("#WARNING, could not find information in config file, uses default value[ " +
                   (default_value ? setting_text(*default_value) : std::string(kAbsentDefault)) +
                   " ], entry missing= " + std::string(name));
}

}  // namespace

std::optional<Setting> get_configuration_value(std::string_view name,
                                               const std::optional<Setting>& default_value) {
  if (!database_exists()) return default_value;
  const Row row = setting_rows(name);
  // An empty text or a value of another type in the text table does not win; the integer row is
  // tried next.
  if (const auto* text = std::get_if<std::string>(&row[0]); text != nullptr && !text->empty()) {
    return Setting(*text);
  }
  // A stored 0.5 is returned as 0 without a warning, while a stored 0 falls through to the
  // default.
  if (const auto number = integer_setting(row[1])) return Setting(*number);
  print_missing_setting(name, default_value);
  return default_value;
}

std::int64_t get_integer_setting(std::string_view name, std::int64_t default_value) {
  if (!database_exists()) return default_value;
  const Row row = setting_rows(name);
  // A text setting wins over an integer one, as in the lookup; a text that is no whole number
  // gives no limit, so the default stands in, announced as a missing setting is.
  if (const auto* text = std::get_if<std::string>(&row[0]); text != nullptr && !text->empty()) {
    if (const auto number = util::parse_whole_number(*text)) return *number;
    print_missing_setting(name, Setting(default_value));
    return default_value;
  }
  if (const auto* number = std::get_if<std::int64_t>(&row[1]); number != nullptr && *number == 0) {
    return 0;
  }
  if (const auto number = integer_setting(row[1])) return *number;
  print_missing_setting(name, Setting(default_value));
  return default_value;
}

std::int64_t get_integer_setting(std::string_view name) {
  const NodeSetting* setting = find_node_setting(name);
  // A text setting's integer_default is 0 too, so asking for one by name falls back to 0.
  return get_integer_setting(name, setting != nullptr ? setting->integer_default : 0);
}

std::int64_t get_own_setting(std::string_view name) {
  const NodeSetting* setting = find_node_setting(name);
  const std::int64_t default_value = setting != nullptr ? setting->integer_default : 0;
  if (!get_stored_setting(name)) return default_value;
  return get_integer_setting(name, default_value);
}

std::optional<Setting> get_stored_setting(std::string_view name) {
  if (!database_exists()) return std::nullopt;
  const Row row = setting_rows(name);
  const auto* text = std::get_if<std::string>(&row[0]);
  if (text != nullptr && !text->empty()) return Setting(*text);
  // Uses stored_integer rather than integer_setting, so that 0 counts as a value.
  if (const auto number = stored_integer(row[1])) return Setting(*number);
  // An empty text is reported only once the integer row has proved to hold nothing: with "" and 7
  // stored the answer is 7, with "" alone it is "".
  if (text != nullptr) return Setting(*text);
  return std::nullopt;
}

void set_configuration_value(std::string_view name, const Setting& value) {
  struct Statements {
    std::string_view count, update, insert, delete_other;
  };
  // Table names cannot be bound, so each table has its own statements.
  static constexpr Statements kText = {
      "SELECT COUNT(*) FROM configuration_string WHERE name = ?",
      "UPDATE configuration_string SET value = ? WHERE name = ?",
      "INSERT INTO configuration_string (value, name) VALUES (?, ?)",
      "DELETE FROM configuration_int WHERE name = ?"};
  static constexpr Statements kInteger = {
      "SELECT COUNT(*) FROM configuration_int WHERE name = ?",
      "UPDATE configuration_int SET value = ? WHERE name = ?",
      "INSERT INTO configuration_int (value, name) VALUES (?, ?)",
      "DELETE FROM configuration_string WHERE name = ?"};
  // The type of the value alone picks the table; the kind listed in node_settings() is not
  // consulted, nor is the name checked against it.
  const Statements& sql = std::holds_alternative<std::string>(value) ? kText : kInteger;
  const std::string key(name);
  const Value stored = std::visit([](const auto& v) { return Value(v); }, value);
  Connection connection = open_node_database();
  // Delete, count and write share one transaction, so other connections do not see the name gone
  // from both tables, nor can another writer add a row between the count and the insert.
  WriteTransaction transaction(connection);
  connection.execute(sql.delete_other, {key});
  const Row count = *connection.execute(sql.count, {key}).next();
  const bool present = std::get<std::int64_t>(count.front()) > 0;
  // UPDATE and INSERT both take the value first and the name second, so one argument list serves
  // either. UPDATE changes every row of the name, leaving no differing duplicate behind.
  connection.execute(present ? sql.update : sql.insert, {stored, key});
  transaction.commit();
}

std::vector<std::string> get_exclude_ip_list() {
  std::vector<std::string> patterns;
  for (const Row& row :
       query_all("SELECT value FROM configuration_string WHERE name = 'exclude_ip_list'")) {
    // Each row is one pattern, passed on unsplit. Empty texts are kept, while NULLs and values of
    // other types are skipped.
    if (const auto* text = std::get_if<std::string>(&row.front())) patterns.push_back(*text);
  }
  return patterns;
}

}  // namespace karvelt::store
