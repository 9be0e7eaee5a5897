/*
 * Keeps the outcome of each finger's latest holding proof with the data_version it was made at,
 * and reads it back beside the finger's present version. Both queries compare the two versions, so
 * a row stops counting, as a failure or as a proof, once the finger's version moves on, though
 * nothing deletes it. Writing creates the table on demand, while the readers take its absence to
 * mean that nothing was audited.
 */
#include "karvelt/store/finger_audit.h"

#include <string_view>

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_internal.h"

namespace karvelt::store {
namespace {

using internal::text_of;

// One row per finger: only its last proof matters. The version is the one the finger held when
// proved; a copy replaced by a newer version since has not failed anything yet.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS finger_audit (fingerid INTEGER NOT NULL PRIMARY KEY, "
    "data_version INTEGER NOT NULL, passed INTEGER NOT NULL)";

}  // namespace

void create_finger_audit_table(Connection& connection) { connection.execute(kCreateTable); }

void record_finger_audit(Connection& connection, std::int64_t finger_id, bool passed) {
  create_finger_audit_table(connection);
  // The version is copied from the finger row within the statement, so an unknown id selects no
  // row and inserts none. With fingerid as primary key, a failure at version 3 recorded after a
  // pass at version 3 leaves one row, with passed = 0.
  connection.execute(
      "INSERT OR REPLACE INTO finger_audit (fingerid, data_version, passed) "
      "SELECT id, data_version, ? FROM finger WHERE id = ?",
      {std::int64_t{passed ? 1 : 0}, finger_id});
}

std::vector<FailedAudit> get_failed_audits() {
  Connection connection = open_node_database();
  std::vector<FailedAudit> failed;
  if (!table_exists(connection, "finger_audit")) return failed;
  // The inner joins drop a failure whose finger or item row is gone; the LEFT JOIN keeps one that
  // has only lost its node.
  Statement rows = connection.execute(
      "SELECT data_owned.name, finger.data_version, node.ip, node.port FROM finger_audit "
      "JOIN finger ON finger.id = finger_audit.fingerid "
      "AND finger.data_version = finger_audit.data_version "
      "JOIN data_owned ON data_owned.id = finger.dataid "
      "LEFT JOIN node ON node.id = finger.nodeid "
      "WHERE finger_audit.passed = 0 ORDER BY data_owned.name, finger.id");
  while (const std::optional<Row> row = rows.next()) {
    failed.push_back({text_of((*row)[0]), integer_of((*row)[1]).value_or(0), text_of((*row)[2]),
                      text_of((*row)[3])});
  }
  return failed;
}

std::vector<ItemCopy> get_item_copies(Connection& connection, std::int64_t dataid) {
  // A statement that names a missing table is rejected, so the test is spliced in only when the
  // table exists; the constant 0 otherwise reports each copy as unverified.
  const std::string verified =
      table_exists(connection, "finger_audit")
          ? "EXISTS (SELECT 1 FROM finger_audit a WHERE a.fingerid = f.id AND a.passed = 1 "
            "AND a.data_version = f.data_version)"
          : "0";
  std::vector<ItemCopy> copies;
  Statement rows = connection.execute(
      "SELECT f.id, f.nodeid, n.ip, n.port, f.data_version, " + verified +
          " FROM finger f JOIN node n ON n.id = f.nodeid WHERE f.dataid = ? ORDER BY f.id",
      {dataid});
  while (const std::optional<Row> row = rows.next()) {
    copies.push_back({integer_of((*row)[0]).value_or(0), integer_of((*row)[1]).value_or(0),
                      text_of((*row)[2]), text_of((*row)[3]), integer_of((*row)[4]).value_or(0),
                      integer_of((*row)[5]).value_or(0) != 0});
  }
  return copies;
}

}  // namespace karvelt::store
