/*
 * Moves whole rows between a node's tables and memory, building its SQL from the header's column
 * lists so that reading and writing agree on the place of each cell. Reads of the per-version
 * records share version_record_rows, and multi-row writes share insert_rows. Nothing here commits,
 * so a write of several statements is whole only within the caller's transaction. Nodes, items and
 * fingers get new ids when added, so rows that refer to them need their references mapped first,
 * with the id from add_node_row and those from item_ids_by_name.
 */
#include <algorithm>
#include <string>

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_query_node_rows_internal.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_source.h"
#include "karvelt/store/item_tree.h"
#include "karvelt/store/item_version.h"

namespace karvelt::store::internal {
namespace {

// 400 rows of at most 13 values stay far below SQLite's limit of 32766 bound values.
constexpr std::size_t kRowsPerStatement = 400;

// The columns joined by ", ", each named with `prefix` (a table alias and its dot, or nothing).
std::string column_list(Columns columns, std::string_view prefix = {}) {
  std::string text;
  for (const std::string_view column : columns) {
    // The separator depends on the text so far, so none leads: kSourceColumns with "r." gives
    // "r.dataid, r.path".
    text.append(text.empty() ? "" : ", ").append(prefix).append(column);
  }
  return text;
}

// A count of 3 gives "(?, ?, ?)". The first mark is written unconditionally, so the count must be
// at least 1.
std::string placeholders(std::size_t count) {
  std::string text = "(?";
  for (std::size_t i = 1; i < count; ++i) text += ", ?";
  return text + ")";
}

// A table name cannot be a bound value, so it is spliced into the SQL from these two literals.
std::string_view setting_table(SettingKind kind) {
  return kind == SettingKind::kInteger ? "configuration_int" : "configuration_string";
}

// Rows inserted many to a statement: an import adds tens of thousands, and preparing one
// statement each would cost more than the writing. Rows go in their order; with `new_ids` the
// first column is passed over, and the table gives each row its id.
void insert_rows(Connection& db, std::string_view verb, std::string_view table, Columns columns,
                 const std::vector<Row>& rows, bool new_ids) {
  // The same skip must apply to the column names, the marks and the cells. For fingers with new
  // ids that is 8 names, 8 marks and the cells from nodeid on.
  const std::size_t skip = new_ids ? 1 : 0;
  const std::string head = std::string(verb) + " INTO " + std::string(table) + " (" +
                           column_list(columns.subspan(skip)) + ") VALUES ";
  const std::string one = placeholders(columns.size() - skip);
  // 1000 rows go as statements of 400, 400 and 200; without rows no statement runs. When a later
  // statement throws, only a rollback by the caller takes back the earlier ones.
  for (std::size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
    const std::size_t count = std::min(kRowsPerStatement, rows.size() - first);
    std::string sql = head;
    Params params;
    for (std::size_t i = first; i < first + count; ++i) {
      sql += (i == first ? "" : ", ") + one;
      // Values are bound by position across the whole statement, so each row must hold exactly one
      // cell per entry of `columns`; a longer or shorter one would shift the cells of the rows
      // after it.
      params.insert(params.end(), rows[i].begin() + static_cast<std::ptrdiff_t>(skip),
                    rows[i].end());
    }
    db.execute(sql, params);
  }
}

// The rows of `table`, a record of versions of owned items keyed by dataid and iv, in that order;
// none without the table (a database of an older release).
std::vector<Row> version_record_rows(Connection& connection, std::string_view table,
                                     Columns columns) {
  // Selecting from a table that does not exist would throw, so the test comes first.
  if (!table_exists(connection, table)) return {};
  // The join drops records whose item is gone. The "r." prefix is needed because data_owned has
  // columns of the same names, such as iv, and a bare name would be ambiguous.
  return connection
      .execute("SELECT " + column_list(columns, "r.") + " FROM " + std::string(table) +
               " r JOIN data_owned d ON d.id = r.dataid ORDER BY r.dataid, r.iv")
      .fetch_all();
}

}  // namespace

std::optional<HexKeyPair> newest_key_pair(Connection& connection) {
  const std::optional<Row> pair =
      connection.execute("SELECT privkey, pubkey FROM rsa ORDER BY id DESC LIMIT 1").next();
  // A missing row and a cell that is no text both end as a null pointer, so one test covers them.
  // The pointers lead into `pair`, and the result takes copies.
  const auto* privkey = pair ? std::get_if<std::string>(&(*pair)[0]) : nullptr;
  const auto* pubkey = pair ? std::get_if<std::string>(&(*pair)[1]) : nullptr;
  if (privkey == nullptr || pubkey == nullptr) return std::nullopt;
  return HexKeyPair{*privkey, *pubkey};
}

// Unlike newest_key_pair, this hands on a cell that is NULL or no text, so an empty optional means
// only that rsa has no row.
std::optional<Value> newest_public_key(Connection& connection) {
  std::optional<Row> pair =
      connection.execute("SELECT pubkey FROM rsa ORDER BY id DESC LIMIT 1").next();
  if (!pair) return std::nullopt;
  return std::move(pair->front());
}

// The table assigns the id, and the two readers above choose by the highest id.
void add_key_pair(Connection& connection, std::string_view privkey, std::string_view pubkey) {
  connection.execute("INSERT INTO rsa (privkey, pubkey) VALUES (?, ?)",
                     {std::string(privkey), std::string(pubkey)});
}

// Settings carry no id column, so rowid gives the order. replace_setting_rows inserts in that same
// order, which keeps it through a copy.
std::vector<Row> setting_rows(Connection& connection, SettingKind kind) {
  return connection
      .execute("SELECT " + column_list(kSettingColumns) + " FROM " +
               std::string(setting_table(kind)) + " ORDER BY rowid")
      .fetch_all();
}

// The id is read although add_node_row passes over it: finger rows name their node by it, so a
// copy needs it to map old ids to new.
std::vector<Row> node_rows(Connection& connection) {
  return connection.execute("SELECT " + column_list(kNodeColumns) + " FROM node ORDER BY id")
      .fetch_all();
}

std::vector<Row> item_rows(Connection& connection) {
  return connection.execute("SELECT " + column_list(kItemColumns) + " FROM data_owned ORDER BY id")
      .fetch_all();
}

std::vector<Row> digest_rows(Connection& connection) {
  return version_record_rows(connection, "item_digest", kDigestColumns);
}

std::vector<Row> tree_rows(Connection& connection) {
  return version_record_rows(connection, "item_tree", kTreeColumns);
}

std::vector<Row> version_rows(Connection& connection) {
  return version_record_rows(connection, "item_version", kVersionColumns);
}

// Two inner joins leave out a finger as soon as either its item or its node is missing.
std::vector<Row> finger_rows(Connection& connection) {
  return connection
      .execute("SELECT " + column_list(kFingerColumns, "f.") +
               " FROM finger f JOIN data_owned d ON d.id = f.dataid JOIN node n ON n.id = "
               "f.nodeid ORDER BY f.id")
      .fetch_all();
}

// item_source has no iv among its columns, so version_record_rows, which sorts by it, does not fit
// here.
std::vector<Row> source_rows(Connection& connection) {
  if (!table_exists(connection, "item_source")) return {};
  return connection
      .execute("SELECT " + column_list(kSourceColumns, "r.") +
               " FROM item_source r JOIN data_owned d ON d.id = r.dataid ORDER BY r.dataid")
      .fetch_all();
}

std::map<std::string, Value> item_keys_by_name(Connection& connection) {
  std::map<std::string, Value> keys;
  for (Row& row : connection.execute("SELECT name, key FROM data_owned").fetch_all()) {
    // When a name occurs twice, the row read last stays in the map.
    if (const auto* name = std::get_if<std::string>(&row[0])) keys[*name] = std::move(row[1]);
  }
  return keys;
}

std::map<std::string, std::int64_t> item_ids_by_name(Connection& connection) {
  std::map<std::string, std::int64_t> ids;
  for (const Row& row : connection.execute("SELECT name, id FROM data_owned").fetch_all()) {
    const auto* name = std::get_if<std::string>(&row[0]);
    const std::optional<std::int64_t> id = integer_of(row[1]);
    if (name != nullptr && id) ids[*name] = *id;
  }
  return ids;
}

// A NULL `pubkey` finds no node, since a comparison with NULL is not true in SQL.
std::optional<std::int64_t> node_id_by_pubkey(Connection& connection, const Value& pubkey) {
  const std::optional<Row> row =
      connection.execute("SELECT id FROM node WHERE pubkey = ? ORDER BY id LIMIT 1", {pubkey})
          .next();
  return row ? integer_of(row->front()) : std::nullopt;
}

// Empty `rows` leave the table empty. The delete and the inserts are separate statements, so the
// caller's transaction must span both.
void replace_setting_rows(Connection& connection, SettingKind kind, const std::vector<Row>& rows) {
  connection.execute("DELETE FROM " + std::string(setting_table(kind)));
  insert_rows(connection, "INSERT", setting_table(kind), kSettingColumns, rows, false);
}

std::int64_t add_node_row(Connection& connection, const Row& row) {
  insert_rows(connection, "INSERT", "node", kNodeColumns, {row}, true);
  // The rowid belongs to the connection's latest insert, so it must be read before anything else
  // is inserted there.
  return connection.last_insert_rowid();
}

void add_item_rows(Connection& connection, const std::vector<Row>& rows) {
  insert_rows(connection, "INSERT", "data_owned", kItemColumns, rows, true);
}

// Only the finger's own id is passed over; nodeid and dataid are stored as given and must already
// be ids of this database.
void add_finger_rows(Connection& connection, const std::vector<Row>& rows) {
  insert_rows(connection, "INSERT", "finger", kFingerColumns, rows, true);
}

void put_digest_rows(Connection& connection, const std::vector<Row>& rows) {
  create_item_digest_table(connection);
  insert_rows(connection, "INSERT OR REPLACE", "item_digest", kDigestColumns, rows, false);
}

// REPLACE removes the old row before it inserts, so a column of item_tree that kTreeColumns does
// not name falls back to its default instead of keeping its old cell.
void put_tree_rows(Connection& connection, const std::vector<Row>& rows) {
  create_item_tree_table(connection);
  insert_rows(connection, "INSERT OR REPLACE", "item_tree", kTreeColumns, rows, false);
}

void put_source_rows(Connection& connection, const std::vector<Row>& rows) {
  create_item_source_table(connection);
  insert_rows(connection, "INSERT OR REPLACE", "item_source", kSourceColumns, rows, false);
}

void put_version_rows(Connection& connection, const std::vector<Row>& rows) {
  create_item_version_table(connection);
  insert_rows(connection, "INSERT OR REPLACE", "item_version", kVersionColumns, rows, false);
}

}  // namespace karvelt::store::internal
