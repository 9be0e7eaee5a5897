// Fingers: placements of owned items at other nodes, their ratings and staleness.
#include "karvelt/store/database_query_fingers.h"

#include <string>

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_internal.h"
#include "karvelt/store/finger_audit.h"
#include "karvelt/util/console.h"

namespace karvelt::store {

namespace {

// Items drawn per stale-finger search; the others wait for a later call.
constexpr std::int64_t kStaleSampleItems = 10;

// The rating of one integrity check, passed or failed.
constexpr const char* kIntegrityPassed =
    "UPDATE finger SET data_integrity_tries = data_integrity_tries + 1, "
    "last_connection_unixtime = DateTime('now') WHERE id = ?";
// A failed check counts as a try as well: 4 tries and 1 fail become 5 and 2. The connection time
// stays put, so it keeps naming the last success.
constexpr const char* kIntegrityFailed =
    "UPDATE finger SET data_integrity_tries = data_integrity_tries + 1, "
    "data_integrity_fails = data_integrity_fails + 1 WHERE id = ?";

// 0 counts as no id because get_node_from_finger answers 0 for a missing finger; that answer can
// go straight into get_all_data_node_shares.
bool is_unset(std::optional<std::int64_t> id) { return !id || *id == 0; }

}  // namespace

// The highest version and the count come from one statement wherever they are used, so they
// cannot refer to different states of the table.
std::string internal::highest_finger_version_sql(std::string_view item_id) {
  // The inner MAX is the aggregate over the rows, the outer one picks the larger of two values.
  // Without fingers the aggregate is NULL, which would make the outer MAX NULL too, hence IFNULL.
  // Versions -3 and -1 give 0, versions 2 and 5 give 5.
  std::string sql = "(SELECT MAX(0, IFNULL(MAX(data_version), 0)) FROM finger WHERE dataid = ";
  // A column passed here needs its table name, as in data_owned.id: a bare id would bind to
  // finger.id inside the subquery.
  sql += item_id;
  sql += ')';
  return sql;
}

// For fingers at versions 3, 5 and 5 the nested subquery yields 5 and the count is 2. When every
// version is below 0 the highest reads as 0, no finger equals it, and the count is 0.
std::string internal::fingers_at_highest_version_sql(std::string_view item_id) {
  std::string sql = "(SELECT COUNT(*) FROM finger WHERE dataid = ";
  sql += item_id;
  sql += " AND data_version = ";
  sql += highest_finger_version_sql(item_id);
  sql += ')';
  return sql;
}

// Only the pair is written; version and counters are left to the table's column defaults.
void insert_finger(std::int64_t nodeid, std::int64_t dataid) {
  insert("INSERT INTO finger (nodeid, dataid) VALUES (?, ?)", {nodeid, dataid});
}

std::optional<std::int64_t> get_finger_id(std::int64_t nodeid, std::int64_t dataid) {
  return integer_of(
      query_one("SELECT id FROM finger WHERE nodeid = ? AND dataid = ? ORDER BY id LIMIT 1",
                {nodeid, dataid}));
}

// The inner join on node turns a finger whose node row is gone into 0, while get_finger_id reads
// finger alone and would still return its id.
std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id) {
  return integer_of(query_one("SELECT finger.id FROM finger JOIN node ON node.id = finger.nodeid "
                              "WHERE finger.dataid = ? AND node.id = ? LIMIT 1",
                              {my_data_id, other_node_id}))
      .value_or(0);
}

std::optional<FingerData> get_finger_data(std::int64_t fingerid) {
  std::optional<Row> row =
      execute("SELECT nodeid, dataid FROM finger WHERE id = ? LIMIT 1", {fingerid}).next();
  // nullopt means only that the row is absent; a cell without an integer in an existing row reads
  // as 0.
  if (!row) return std::nullopt;
  return FingerData{integer_of((*row)[0]).value_or(0), integer_of((*row)[1]).value_or(0)};
}

std::int64_t get_node_from_finger(std::int64_t fingerid) {
  return get_fingers_node_id(fingerid).value_or(0);
}

std::optional<std::int64_t> get_fingers_node_id(std::int64_t fingerid) {
  return integer_of(query_one("SELECT nodeid FROM finger WHERE id = ? LIMIT 1", {fingerid}));
}

std::optional<std::int64_t> get_finger_version(std::int64_t finger_id) {
  return integer_of(query_one("SELECT data_version FROM finger WHERE id = ? LIMIT 1", {finger_id}));
}

// The engine gives every finger a random sort value to pick one, so the cost grows with the table.
std::optional<std::int64_t> get_random_finger_id() {
  return integer_of(query_one("SELECT id FROM finger ORDER BY RANDOM() LIMIT 1"));
}

std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id) {
  if (is_unset(data_id)) return {};
  // ORDER BY: the index on (dataid, data_version) would otherwise order by version.
  return internal::integer_column(
      query_all("SELECT id FROM finger WHERE dataid = ? ORDER BY id", {*data_id}));
}

std::vector<std::int64_t> get_all_data_node_shares(std::optional<std::int64_t> node_id) {
  if (is_unset(node_id)) return {};
  // The order is that of the finger ids, not of the item ids returned: fingers 4, 5 and 9 of items
  // 7, 2 and 7 give 7, 2, 7.
  return internal::integer_column(
      query_all("SELECT dataid FROM finger WHERE nodeid = ? ORDER BY id", {*node_id}));
}

std::vector<NodeFinger> get_node_fingers(std::int64_t node_id) {
  std::vector<NodeFinger> fingers;
  for (const Row& row :
       query_all("SELECT id, dataid, data_version FROM finger WHERE nodeid = ? ORDER BY dataid, id",
                 {node_id})) {
    fingers.push_back(NodeFinger{integer_of(row[0]).value_or(0), integer_of(row[1]).value_or(0),
                                 integer_of(row[2]).value_or(0)});
  }
  return fingers;
}

std::vector<std::int64_t> get_fingers_by_version(std::int64_t data_id, std::int64_t version) {
  return internal::integer_column(
      query_all("SELECT id FROM finger WHERE dataid = ? AND data_version = ? ORDER BY id",
                {data_id, version}));
}

std::int64_t get_highest_version(std::int64_t data_id) {
  return integer_of(query_one("SELECT " + internal::highest_finger_version_sql("?"), {data_id}))
      .value_or(0);
}

std::int64_t get_number_of_fingers(std::int64_t data_id) {
  return integer_of(query_one("SELECT " + internal::fingers_at_highest_version_sql("?"),
                              {data_id, data_id}))
      .value_or(0);
}

// The counters are raised inside the UPDATE rather than read and written back, so ratings from
// several threads or processes all count. An id without a row changes nothing.
void update_finger_quality(std::int64_t /*node_id*/, std::int64_t finger_id, bool success) {
  if (success) {
    update(
        "UPDATE finger SET connection_tries = connection_tries + 1, "
        "last_connection_unixtime = DateTime('now') WHERE id = ?",
        {finger_id});
  } else {
    update(
        "UPDATE finger SET connection_tries = connection_tries + 1, "
        "connection_fails = connection_fails + 1 WHERE id = ?",
        {finger_id});
  }
}

void update_finger_data_integrity_quality(std::int64_t finger_id, bool success) {
  update_fingers_data_integrity_quality({IntegrityCheck{finger_id, success}});
}

void update_fingers_data_integrity_quality(const std::vector<IntegrityCheck>& checks) {
  // Returning before the connection is opened means an empty list needs no database and takes no
  // write lock.
  if (checks.empty()) return;
  Connection connection = open_node_database();
  // Declared after the connection it works on, so it is destroyed first, also when a statement
  // below throws.
  WriteTransaction transaction(connection);
  for (const IntegrityCheck& check : checks) {
    connection.execute(check.success ? kIntegrityPassed : kIntegrityFailed, {check.finger_id});
    // The audit must use this same connection: a second one would have to wait for the write lock
    // held here. A finger listed twice in the checks is rated twice.
    record_finger_audit(connection, check.finger_id, check.success);
  }
  transaction.commit();
}

// Copies are compared with the item's own version, not with the highest among its fingers as in
// get_number_of_fingers. An item at version 5 with fingers at 3, 5, 5 and 6 has 2 current and 1
// stale; the one at 6 is in neither count. The holder also needs a node row, so it can be nullopt
// while current is above 0.
std::vector<ItemCopies> get_item_copies() {
  std::vector<ItemCopies> items;
  // The counts and the holder through the index on (dataid, data_version), per item.
  for (const Row& row : query_all(
           "SELECT name, wanted_fingers, "
           "(SELECT COUNT(*) FROM finger WHERE dataid = data_owned.id "
           "AND data_version = data_owned.data_version), "
           "(SELECT COUNT(*) FROM finger WHERE dataid = data_owned.id "
           "AND data_version < data_owned.data_version), "
           "(SELECT node.id FROM finger JOIN node ON node.id = finger.nodeid "
           "WHERE finger.dataid = data_owned.id AND finger.data_version = data_owned.data_version "
           "ORDER BY finger.id LIMIT 1) "
           "FROM data_owned ORDER BY id")) {
    items.push_back({internal::text_of(row[0]), integer_of(row[1]), integer_of(row[2]).value_or(0),
                     integer_of(row[3]).value_or(0), integer_of(row[4])});
  }
  return items;
}

std::vector<StaleFinger> get_stale_data_fingers() {
  // The draw is materialised so that each item keeps the one random value it
  // was drawn with, which then orders the result by draw.
  std::vector<StaleFinger> stale;
  // The limit applies to items before their fingers are joined, so an item without stale fingers
  // still uses up a place, and the result may be empty or longer than the limit. A drawn item at
  // version 4 with fingers at 2, 4 and 3 yields two rows.
  for (const Row& row :
       query_all("WITH drawn AS MATERIALIZED (SELECT id, data_version, RANDOM() AS draw "
                 "FROM data_owned ORDER BY draw LIMIT ?) "
                 "SELECT finger.id, finger.nodeid, finger.dataid, finger.data_version, "
                 "drawn.data_version FROM drawn JOIN finger ON finger.dataid = drawn.id "
                 "WHERE finger.data_version < drawn.data_version ORDER BY drawn.draw, finger.id",
                 {kStaleSampleItems})) {
    // Columns fill the fields by position and all share one type, so the compiler would not notice
    // a changed SELECT order. The fourth is the finger's version, the fifth the item's.
    stale.push_back(StaleFinger{integer_of(row[0]).value_or(0), integer_of(row[1]).value_or(0),
                                integer_of(row[2]).value_or(0), integer_of(row[3]).value_or(0),
                                integer_of(row[4]).value_or(0)});
  }
  return stale;
}

// Finger rows carry no name, so the item's row must still exist to supply the id. Call this before
// delete_owned_data, which leaves the fingers in place; afterwards the name finds nothing and they
// stay.
bool delete_fingers(std::string_view owned_data_name) {
  const std::optional<std::int64_t> id = get_link_dataid_by_name(owned_data_name);
  if (!id) return false;
  util::print_line("Delete fingers pointing on owned data id " + std::to_string(*id));
  update("DELETE FROM finger WHERE dataid = ?", {*id});
  return true;
}

void delete_finger(std::int64_t finger_id) {
  update("DELETE FROM finger WHERE id = ?", {finger_id});
}

}  // namespace karvelt::store
