#include "karvelt/store/generate_database.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_indexes.h"
#include "karvelt/store/finger_audit.h"
#include "karvelt/store/holding_challenge.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_source.h"
#include "karvelt/store/item_tree.h"
#include "karvelt/util/console.h"
#include "karvelt/util/fatal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/utf8.h"

namespace karvelt::store {
namespace {

// The schema, statement by statement, in creation order; all of it is created
// in one transaction. docs/database_schema.md describes it and the schema test
// holds the two together.

// The tables. The declared types (CHAR, INTEGER) decide the engine's type
// affinity, which the registries rely on; they are part of the file format.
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

void write_default_values(Connection& connection) {
  connection.execute("DELETE FROM configuration_string");
  connection.execute("DELETE FROM configuration_int");
  for (const NodeSetting& setting : node_settings()) {
    if (setting.kind == SettingKind::kText) {
      connection.execute("INSERT INTO configuration_string (name, value) VALUES (?, ?)",
                         {std::string(setting.name), std::string(setting.text_default)});
    } else {
      connection.execute("INSERT INTO configuration_int (name, value) VALUES (?, ?)",
                         {std::string(setting.name), setting.integer_default});
    }
  }
}

// Removes the temporary database (and a journal the engine left beside it)
// unless it was placed.
class TemporaryDatabase {
 public:
  explicit TemporaryDatabase(std::filesystem::path file) : file_(std::move(file)) {}
  TemporaryDatabase(const TemporaryDatabase&) = delete;
  TemporaryDatabase& operator=(const TemporaryDatabase&) = delete;
  ~TemporaryDatabase() { remove(); }
  const std::filesystem::path& file() const { return file_; }
  // Before a fatal stop, which runs no destructors.
  void remove() const {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    std::filesystem::remove(util::path_from_utf8(util::path_to_utf8(file_) + "-journal"), ignored);
  }

 private:
  std::filesystem::path file_;
};

// Puts the finished database in place. An empty file there is no database (a
// crash of an older setup left it) and is replaced; a database that another
// process placed meanwhile is kept, and false is returned.
bool place_database(const std::filesystem::path& finished, const std::filesystem::path& target) {
  if (util::rename_no_replace(finished, target)) return true;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(target, ec) ||
      std::filesystem::file_size(target, ec) != 0) {
    return false;
  }
  util::rename_replacing(finished, target);
  return true;
}

// Builds the schema and the defaults in `temporary`, committed as one
// transaction. False after printing "There were errors." when it cannot be opened.
bool build_database(const std::filesystem::path& temporary) {
  std::optional<Connection> connection = Connection::open(temporary, OpenOptions{.create = false});
  if (!connection) {
    util::print_line("There were errors.");
    return false;
  }
  WriteTransaction transaction(*connection);
  util::print_line("Creating tables:");
  for (const std::string_view create : kCreateTables) connection->execute(create);
  create_indexes(*connection);
  create_item_digest_table(*connection);
  create_item_tree_table(*connection);
  create_holding_challenge_table(*connection);
  create_item_source_table(*connection);
  create_finger_audit_table(*connection);
  util::print_line("Database created.");
  write_default_values(*connection);
  transaction.commit();
  return true;
}

}  // namespace

void create_software_database() {
  if (database_exists()) {
    util::fatal_stop(util::kExitDatabaseExists, "The database already exists.");
  }
  util::print_line("Creating database:");
  // Everything is built in an owner-only file beside the database and placed
  // only when complete, so a kill never leaves a half-made node database.
  const std::filesystem::path target = get_database_file_path();
  const TemporaryDatabase temporary(util::temporary_sibling(target));
  try {
    util::create_owner_only(temporary.file()).close(temporary.file());
  } catch (const std::filesystem::filesystem_error& error) {
    util::print_line(error.what());
    util::print_line("There were errors.");
    return;
  }
  if (!build_database(temporary.file())) return;
  if (!place_database(temporary.file(), target)) {
    temporary.remove();
    util::fatal_stop(util::kExitDatabaseExists, "The database already exists.");
  }
  util::sync_folder(target.parent_path());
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
  write_default_values(*connection);
  connection->commit();
}

}  // namespace karvelt::store
