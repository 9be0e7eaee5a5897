/*
 * Builds the schema of a new node database and fills its two settings tables with defaults.
 * create_software_database runs the CREATE TABLE statements, then create_indexes on the same
 * connection, and last calls set_database_default_values. That function opens a connection of its
 * own and can also be called alone to reset the settings of an existing database. Text and integer
 * settings live in separate tables, so the defaults are kept in two lists that must go to the
 * matching table.
 */
#include "store/generate_database.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "store/database_connection.h"
#include "store/database_indexes.h"
#include "util/console.h"
#include "util/fatal.h"

namespace karvelt::store {
namespace {

// The declared types (CHAR, INTEGER) decide the engine's type affinity, which
// the registries rely on; they are part of the file format.
constexpr std::array<std::string_view, 9> kCreateTables = {
    "CREATE TABLE node ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, ip CHAR, port CHAR, pubkey CHAR, "
    "connection_tries INTEGER DEFAULT 0, connection_fails INTEGER DEFAULT 0, "
    "last_connection_unixtime INTEGER DEFAULT 0, our_ip CHAR DEFAULT 'unknown', "
    "our_port CHAR DEFAULT 'unknown', rem CHAR)",

    "CREATE TABLE data_owned ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR UNIQUE, "
    "address_translation_file CHAR DEFAULT 0, originalfilename CHAR, key CHAR, "
    "iv INTEGER DEFAULT 0, next_safe_iv INTEGER DEFAULT 0, pubkey CHAR, "
    "data_version INTEGER DEFAULT 1, hide_my_address INTEGER DEFAULT 0, "
    "wanted_fingers INTEGER DEFAULT 10, address_list CHAR, "
    "address_list_epoc_time INTEGER DEFAULT 0)",

    "CREATE TABLE data_shared ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR, pubkey CHAR, "
    "data_version INTEGER DEFAULT 1, iv INTEGER DEFAULT 0, UNIQUE (name, pubkey))",

    "CREATE TABLE finger ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, nodeid INTEGER, dataid INTEGER, "
    "data_version INTEGER DEFAULT 1, connection_tries INTEGER DEFAULT 0, "
    "connection_fails INTEGER DEFAULT 0, data_integrity_tries INTEGER DEFAULT 0, "
    "data_integrity_fails INTEGER DEFAULT 0, last_connection_unixtime INTEGER DEFAULT 0)",

    "CREATE TABLE address ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR, "
    "dataid INTEGER, digest CHAR, encrypted_address CHAR)",

    "CREATE TABLE folder (folderid INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR)",

    "CREATE TABLE rsa (id INTEGER PRIMARY KEY AUTOINCREMENT, privkey CHAR, pubkey CHAR)",

    "CREATE TABLE configuration_string (name CHAR, value CHAR)",

    "CREATE TABLE configuration_int (name CHAR, value INTEGER)",
};

struct TextDefault {
  std::string_view name;
  std::string_view value;
};
// Separate from TextDefault because the value is bound as a 64-bit integer and goes to the INTEGER
// column of configuration_int.
struct IntDefault {
  std::string_view name;
  std::int64_t value;
};

// The size has to change together with the list. Too many entries do not compile, but a size
// larger than the list compiles and inserts rows with an empty name and value.
constexpr std::array<TextDefault, 4> kTextDefaults = {{
    {"ip", "127.0.0.1"},
    {"unsecure_nick_name", "Alice"},
    {"swicharoo_policy", "GRANT_ALL"},
    {"exclude_ip_list", "nothing"},
}};

constexpr std::array<IntDefault, 9> kIntDefaults = {{
    {"port", 46000},
    {"listen_read_bytes", 10000},
    {"max_simultaneous_connections", 5},
    {"listen_timeout_seconds", 5},
    {"server_send_package_size", 32768},
    {"max_storage_space_other_mb", 16384},
    {"swicharoo_minsize_accept_all", 65536},
    {"swicharoo_file_maxsize_kb", 65536},
    {"scheduler_wait_msec", 10000},
}};

}  // namespace

void create_software_database() {
  // Tested before a connection is opened. The CREATE TABLE statements have no IF NOT EXISTS, so
  // the engine would reject them on a database that already has its tables.
  if (database_exists()) {
    util::fatal_stop(util::kExitDatabaseExists, "The database already exists.");
  }
  util::print_line("Creating database:");
  std::optional<Connection> connection = get_connection(false);
  if (!connection) {
    util::print_line("There were errors.");
    return;
  }
  util::print_line("Creating tables:");
  for (const std::string_view create : kCreateTables) connection->execute(create);
  create_indexes(*connection);
  util::print_line("Database created.");
  set_database_default_values();
  util::print_line("Default configuration values inserted, edit with -s.");
}

void set_database_default_values() {
  if (!database_exists()) {
    util::print_line("The database does not yet exists.");
    return;
  }
  std::optional<Connection> connection = get_connection(false);
  if (!connection) {
    util::print_line("There were errors.");
    return;
  }
  // Both tables are emptied first because neither has a unique constraint on name: inserting over
  // old rows would leave port, for example, there twice. Settings outside the two lists go as
  // well.
  connection->execute("DELETE FROM configuration_string");
  connection->execute("DELETE FROM configuration_int");
  for (const auto& [name, value] : kTextDefaults) {
    connection->execute("INSERT INTO configuration_string (name, value) VALUES (?, ?)",
                        {std::string(name), std::string(value)});
  }
  for (const auto& [name, value] : kIntDefaults) {
    connection->execute("INSERT INTO configuration_int (name, value) VALUES (?, ?)",
                        {std::string(name), value});
  }
  // The one commit covers both deletes and all inserts. A statement that throws leaves the
  // function before this line.
  connection->commit();
}

}  // namespace karvelt::store
