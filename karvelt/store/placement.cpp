/*
 * Reads and updates the rows for held copies, their owners' folders and the fingers. A copy is
 * identified by name and owner key together, and a folder by the owner key alone, which is how the
 * two tables are joined. The functions that change a row look it up and write it on one connection
 * inside one write transaction, and copy and finger versions are raised but not lowered. Calls
 * without a Connection stand alone, while the held copy lookups run on the caller's.
 */
#include "karvelt/store/placement.h"

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_internal.h"

namespace karvelt::store {

namespace {

// Takes the connection so that record_shared_copy and delete_shared_copy can look the row up
// inside their own write transaction.
std::optional<SharedCopy> shared_copy_in(Connection& connection, const std::string& name,
                                         const std::string& owner_key) {
  std::optional<Row> row =
      connection
          .execute(
              "SELECT id, data_version, iv FROM data_shared WHERE name = ? AND pubkey = ? "
              "LIMIT 1",
              {name, owner_key})
          .next();
  if (!row) return std::nullopt;
  return SharedCopy{integer_of((*row)[0]).value_or(0), integer_of((*row)[1]).value_or(0),
                    integer_of((*row)[2]).value_or(0)};
}

}  // namespace

std::optional<SharedCopy> get_shared_copy(std::string_view name, std::string_view owner_key) {
  Connection connection = open_node_database();
  return shared_copy_in(connection, std::string(name), std::string(owner_key));
}

std::optional<std::string> get_shared_name_differing_in_case(std::string_view name,
                                                             std::string_view owner_key) {
  // The numbered placeholders let the name be bound once and used twice. With "Photo" as the one
  // copy held, asking for "photo" returns "Photo", and asking for "Photo" returns nothing because
  // the last condition excludes the name itself.
  const std::optional<Value> other = query_one(
      "SELECT name FROM data_shared WHERE pubkey = ?2 AND name = ?1 COLLATE NOCASE AND name <> ?1 "
      "LIMIT 1",
      {std::string(name), std::string(owner_key)});
  return other ? internal::optional_text_of(*other) : std::nullopt;
}

SharedCopyCounts count_shared_copies(std::string_view owner_key) {
  // The CASE has no ELSE, so it gives NULL for other owners' rows, and COUNT skips NULL. Five rows
  // of which two have this key give 5 and 2, in one pass and from one state of the table.
  const std::vector<Row> rows =
      query_all("SELECT COUNT(*), COUNT(CASE WHEN pubkey = ? THEN 1 END) FROM data_shared",
                {std::string(owner_key)});
  if (rows.empty() || rows.front().size() != 2) return {};
  return {integer_of(rows.front()[0]).value_or(0), integer_of(rows.front()[1]).value_or(0)};
}

bool record_shared_copy(std::string_view name, std::string_view owner_key, std::int64_t version,
                        std::int64_t iv) {
  const std::string item(name);
  const std::string owner(owner_key);
  Connection connection = open_node_database();
  // Begun before the lookup, so that no other writer can change the row between the version check
  // and the write that depends on it.
  WriteTransaction transaction(connection);
  const std::optional<SharedCopy> held = shared_copy_in(connection, item, owner);
  if (!held) {
    connection.execute(
        "INSERT INTO data_shared (name, pubkey, data_version, iv) VALUES (?, ?, ?, ?)",
        {item, owner, version, iv});
    transaction.commit();
    return true;
  }
  // An equal version is refused as well: with version 4 held, 3 and 4 return false and 5 updates
  // the row. The counter start changes together with the version because it belongs to that
  // version's encryption.
  if (held->data_version >= version) return false;
  connection.execute("UPDATE data_shared SET data_version = ?, iv = ? WHERE id = ?",
                     {version, iv, held->id});
  transaction.commit();
  return true;
}

bool delete_shared_copy(std::string_view name, std::string_view owner_key) {
  const std::string item(name);
  const std::string owner(owner_key);
  Connection connection = open_node_database();
  WriteTransaction transaction(connection);
  if (!shared_copy_in(connection, item, owner)) return false;
  connection.execute("DELETE FROM data_shared WHERE name = ? AND pubkey = ?", {item, owner});
  transaction.commit();
  return true;
}

std::optional<std::int64_t> find_folder(std::string_view owner_key) {
  // The lowest number is taken should a key have several rows, the same choice find_held_copy
  // makes, so both name the same folder.
  return integer_of(
      query_one("SELECT folderid FROM folder WHERE pubkey = ? ORDER BY folderid "
                "LIMIT 1",
                {std::string(owner_key)}));
}

std::optional<HeldCopyPlace> find_held_copy(Connection& connection, std::string_view name,
                                            std::string_view owner_key) {
  // The inner join needs both rows: an owner with a folder but no copy of this name gives no
  // result, and neither does a copy whose owner has no folder. The name is bound first because its
  // placeholder stands in the join condition, ahead of the WHERE clause.
  const std::optional<Row> row =
      connection
          .execute(
              "SELECT folder.folderid, data_shared.data_version FROM folder JOIN data_shared "
              "ON data_shared.pubkey = folder.pubkey AND data_shared.name = ? "
              "WHERE folder.pubkey = ? ORDER BY folder.folderid LIMIT 1",
              {std::string(name), std::string(owner_key)})
          .next();
  if (!row) return std::nullopt;
  return HeldCopyPlace{integer_of((*row)[0]).value_or(0), integer_of((*row)[1]).value_or(0)};
}

std::optional<std::int64_t> find_held_copy_folder(Connection& connection, std::string_view name,
                                                  std::string_view owner_key) {
  const std::optional<HeldCopyPlace> place = find_held_copy(connection, name, owner_key);
  if (!place) return std::nullopt;
  return place->folder;
}

std::optional<std::string> get_folder_owner(std::int64_t folderid) {
  const std::optional<Value> key =
      query_one("SELECT pubkey FROM folder WHERE folderid = ? LIMIT 1", {folderid});
  if (!key) return std::nullopt;
  return internal::optional_text_of(*key);
}

std::int64_t record_finger_version(std::int64_t nodeid, std::int64_t dataid, std::int64_t version) {
  Connection connection = open_node_database();
  WriteTransaction transaction(connection);
  std::optional<Row> row =
      connection
          .execute("SELECT id FROM finger WHERE nodeid = ? AND dataid = ? ORDER BY id LIMIT 1",
                   {nodeid, dataid})
          .next();
  if (!row) {
    connection.execute("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)",
                       {nodeid, dataid, version});
    transaction.commit();
    return connection.last_insert_rowid();
  }
  const std::int64_t id = integer_of((*row)[0]).value_or(0);
  // The version condition sits in the UPDATE itself, so an older or equal report changes nothing
  // and still returns the finger's id. A finger at 7 stays at 7 for a report of 5 and moves to 9
  // for a report of 9.
  connection.execute("UPDATE finger SET data_version = ? WHERE id = ? AND data_version < ?",
                     {version, id, version});
  transaction.commit();
  return id;
}

}  // namespace karvelt::store
