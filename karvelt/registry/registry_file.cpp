#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "karvelt/registry/address_registry.h"
#include "karvelt/registry/registry_file_internal.h"
#include "karvelt/util/untrusted_file_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::registry::internal {
namespace {

// The statements of one registry table. Table names are constants here, so
// no statement text is ever built from what a file or a caller holds.
struct TableStatements {
  std::string_view name;
  std::string_view select;
  std::string_view clear;
  std::string_view insert;
};

constexpr TableStatements kAddress{
    "address", "SELECT pubkey, ip, port FROM address ORDER BY rowid LIMIT ?", "DELETE FROM address",
    "INSERT INTO address (pubkey, ip, port) VALUES (?, ?, ?)"};
constexpr TableStatements kOtherAddress{
    "other_tr_sub_address",
    "SELECT pubkey, ip, port FROM other_tr_sub_address ORDER BY rowid LIMIT ?",
    "DELETE FROM other_tr_sub_address",
    "INSERT INTO other_tr_sub_address (pubkey, ip, port) VALUES (?, ?, ?)"};

const TableStatements& statements(RegistryTable table) {
  return table == RegistryTable::kAddress ? kAddress : kOtherAddress;
}

// The first 100 bytes of a database file are its header: a fixed magic text,
// then at offsets 18 and 19 the write and read format versions, 1 for the
// rollback journal and 2 for write-ahead logging. Registry files are written
// with the rollback journal; reading a WAL file would make the engine create
// its -wal and -shm files beside it, a write the reader must never make.
constexpr std::size_t kHeaderBytes = 100;
constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr std::size_t kWriteVersionOffset = 18;
constexpr std::size_t kReadVersionOffset = 19;

// A FIFO in place of the file would make the engine's open wait for a writer
// for ever, so the file's type is checked, without waiting, before the engine
// sees it. A missing file is left to the engine, which reports it.
void require_rollback_journal_database(const std::filesystem::path& file) {
  const std::variant<util::OpenedFile, util::Refusal> opened =
      util::open_untrusted_file(file, util::FinalLink::kFollow, "cannot open");
  if (const auto* refusal = std::get_if<util::Refusal>(&opened)) {
    if (*refusal == util::Refusal::kMissing) return;
    throw RegistryFileError("not a registry file (not a regular file): " +
                            util::generic_path_to_utf8(file));
  }
  const std::string bytes =
      util::read_prefix(std::get<util::OpenedFile>(opened).file, kHeaderBytes, file);
  if (bytes.size() < kHeaderBytes || !std::string_view(bytes).starts_with(kMagic) ||
      bytes[kWriteVersionOffset] != 1 || bytes[kReadVersionOffset] != 1) {
    throw RegistryFileError("not a registry file (no SQLite rollback-journal database): " +
                            util::generic_path_to_utf8(file));
  }
}

std::string text_or_empty(const store::Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr ? *text : std::string();
}

// A registry file holds its two tables, the engine's sqlite_sequence (their
// AUTOINCREMENT keys keep it) and indexes. Anything else is refused before a
// statement touches the tables: a trigger would run inside our own statements
// (a DELETE of the rewrite, say) and could add rows or demand any amount of
// work; a view or another table has no place in a registry file.
void require_registry_schema(store::Connection& connection) {
  const std::optional<store::Row> other =
      connection
          .execute(
              "SELECT type, name FROM sqlite_schema WHERE type <> 'index' AND NOT (type = 'table' "
              "AND lower(name) IN ('address', 'other_tr_sub_address', 'sqlite_sequence')) LIMIT 1")
          .next();
  if (other) {
    throw RegistryFileError("not a registry file: it holds the " + text_or_empty((*other)[0]) +
                            " " + text_or_empty((*other)[1]));
  }
}

std::string cell_text(const store::Value& value, std::string_view table) {
  std::string text;
  if (const auto* s = std::get_if<std::string>(&value)) {
    text = *s;
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    text = std::to_string(*i);
  } else if (!std::holds_alternative<std::monostate>(value)) {
    throw RegistryFileError("not a registry file: a value of table " + std::string(table) +
                            " is neither text nor a whole number");
  }
  if (text.size() > kMaxRegistryValueBytes) {
    throw RegistryFileError("not a registry file: a value of table " + std::string(table) +
                            " is longer than " + std::to_string(kMaxRegistryValueBytes) + " bytes");
  }
  return text;
}

}  // namespace

std::optional<store::Connection> open_from_working_directory(const std::filesystem::path& file,
                                                             const store::OpenOptions& options) {
  // An absolute path is used unchanged by get_connection.
  return store::get_connection(std::filesystem::absolute(file), options);
}

std::optional<store::Connection> open_registry_file(const std::filesystem::path& file,
                                                    Access access) {
  store::OpenOptions options;
  options.read_only = access == Access::kRead;
  options.create = false;
  options.untrusted = true;
  options.step_budget = kRegistryStepBudget;
  require_rollback_journal_database(file);
  std::optional<store::Connection> connection = open_from_working_directory(file, options);
  if (connection) require_registry_schema(*connection);
  return connection;
}

void require_registry_table(store::Connection& connection, RegistryTable table) {
  const std::string name(statements(table).name);
  // Table names resolve without regard to case, so the lookup ignores it too.
  const std::optional<store::Row> kind =
      connection
          .execute(
              "SELECT type, wr FROM pragma_table_list "
              "WHERE schema = 'main' AND name = ? COLLATE NOCASE",
              {name})
          .next();
  if (!kind || (*kind)[0] != store::Value{std::string("table")} ||
      (*kind)[1] != store::Value{std::int64_t{0}}) {
    throw RegistryFileError("not a registry file: no plain table " + name);
  }
  std::set<std::string> columns;
  for (const store::Row& row :
       connection.execute("SELECT lower(name) FROM pragma_table_xinfo(?) WHERE hidden = 0", {name})
           .fetch_all()) {
    if (const auto* column = std::get_if<std::string>(&row.front())) columns.insert(*column);
  }
  for (const char* wanted : {"id", "pubkey", "ip", "port"}) {
    if (!columns.contains(wanted)) {
      throw RegistryFileError("not a registry file: table " + name + " has no column " + wanted);
    }
  }
}

store::AddressMap read_registry_table(store::Connection& connection, RegistryTable table) {
  require_registry_table(connection, table);
  const TableStatements& sql = statements(table);
  // One row past the bound is asked for, to tell a full table from an overlong one.
  store::Statement rows =
      connection.execute(sql.select, {static_cast<std::int64_t>(kMaxRegistryRows + 1)});
  store::AddressMap map;
  std::size_t count = 0;
  while (std::optional<store::Row> row = rows.next()) {
    if (++count > kMaxRegistryRows) {
      throw RegistryFileError("not a registry file: table " + std::string(sql.name) +
                              " holds more than " + std::to_string(kMaxRegistryRows) + " rows");
    }
    map.insert_or_assign(cell_text((*row)[0], sql.name),
                         {cell_text((*row)[1], sql.name), cell_text((*row)[2], sql.name)});
  }
  return map;
}

void replace_registry_table(store::Connection& connection, RegistryTable table,
                            const store::AddressMap& map) {
  require_registry_table(connection, table);
  const TableStatements& sql = statements(table);
  connection.execute(sql.clear);
  for (const auto& [pubkey, address] : map) {
    connection.execute(sql.insert, {pubkey, address.ip, address.port});
  }
}

}  // namespace karvelt::registry::internal
