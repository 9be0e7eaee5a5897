// The finger registry: which node holds which version of an owned item, and
// how well it answers.
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_DATABASE_QUERY_FINGERS_H_
#define KARVELT_STORE_DATABASE_QUERY_FINGERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvelt::store {

// A finger that holds an older version than its item, in field order 0 to 4.
struct StaleFinger {
  std::int64_t id = 0;
  std::int64_t nodeid = 0;
  std::int64_t dataid = 0;
  std::int64_t data_version = 0;
  std::int64_t owned_data_version = 0;

  friend bool operator==(const StaleFinger&, const StaleFinger&) = default;
};

// The node and item of a finger.
struct FingerData {
  std::int64_t nodeid = 0;
  std::int64_t dataid = 0;

  friend bool operator==(const FingerData&, const FingerData&) = default;
};

// A finger at one node: its id, its item and the version it holds.
struct NodeFinger {
  std::int64_t id = 0;
  std::int64_t dataid = 0;
  std::int64_t data_version = 0;

  friend bool operator==(const NodeFinger&, const NodeFinger&) = default;
};

// An owned item's copies elsewhere, told apart by version.
struct ItemCopies {
  std::string name;
  std::optional<std::int64_t> wanted_fingers;  // as stored: no integer is no count
  std::int64_t current = 0;                    // fingers of the item's current version
  std::int64_t stale = 0;                      // fingers of older versions
  // The known node of the lowest-id finger of the current version, when there is one.
  std::optional<std::int64_t> current_holder;

  friend bool operator==(const ItemCopies&, const ItemCopies&) = default;
};

// The outcome of one integrity check of a finger.
struct IntegrityCheck {
  std::int64_t finger_id = 0;
  bool success = false;
};

// Records a placement at version 1; a second one of the same pair is a new finger.
void insert_finger(std::int64_t nodeid, std::int64_t dataid);
// The lowest finger id of that node and item, or nullopt.
std::optional<std::int64_t> get_finger_id(std::int64_t nodeid, std::int64_t dataid);
// The finger of item `my_data_id` at node `other_node_id`, or 0; 0 also when
// the node's row no longer exists.
std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id);
// nodeid and dataid of finger `fingerid`, or nullopt.
std::optional<FingerData> get_finger_data(std::int64_t fingerid);
// nodeid of finger `fingerid`, or 0.
std::int64_t get_node_from_finger(std::int64_t fingerid);
// nodeid of finger `fingerid`, or nullopt.
std::optional<std::int64_t> get_fingers_node_id(std::int64_t fingerid);
// data_version of finger `finger_id`, or nullopt.
std::optional<std::int64_t> get_finger_version(std::int64_t finger_id);
// A random finger id, or nullopt when there is no finger.
std::optional<std::int64_t> get_random_finger_id();
// Ids of the item's fingers, ascending; empty without a query for 0 or nullopt.
std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id);
// Item ids of the node's fingers, one per finger, ascending finger id; empty
// without a query for 0 or nullopt.
std::vector<std::int64_t> get_all_data_node_shares(std::optional<std::int64_t> node_id);
// The fingers at node `node_id`, by item id, then finger id. One statement.
std::vector<NodeFinger> get_node_fingers(std::int64_t node_id);
// Ids of the item's fingers that hold `version`, ascending.
std::vector<std::int64_t> get_fingers_by_version(std::int64_t data_id, std::int64_t version);
// The highest version any finger of the item holds, 0 without fingers.
std::int64_t get_highest_version(std::int64_t data_id);
// How many fingers of the item hold the highest version among them; 0
// without fingers. One statement.
std::int64_t get_number_of_fingers(std::int64_t data_id);
// Rates a connection to finger `finger_id` (`node_id` is not used). Success:
// connection_tries + 1 and last_connection_unixtime = UTC date-time text.
// Failure: connection_tries + 1, connection_fails + 1. One statement.
void update_finger_quality(std::int64_t node_id, std::int64_t finger_id, bool success);
// Rates an integrity check. Success: data_integrity_tries + 1 and
// last_connection_unixtime = UTC date-time text. Failure: data_integrity_tries
// + 1, data_integrity_fails + 1. One write transaction.
void update_finger_data_integrity_quality(std::int64_t finger_id, bool success);
// update_finger_data_integrity_quality for each of `checks`, all committed in one transaction:
// many ratings cost one flush to disk, and a kill keeps all of them or none. Each check is also
// kept as the finger's last audit (store/finger_audit.h), in the same transaction; so is the one
// of update_finger_data_integrity_quality.
void update_fingers_data_integrity_quality(const std::vector<IntegrityCheck>& checks);
// Every owned item's copies, by item id. One statement.
std::vector<ItemCopies> get_item_copies();
// The fingers below their item's version, among at most 10 owned items drawn
// at random: per item in drawn order, its stale fingers ascending.
std::vector<StaleFinger> get_stale_data_fingers();
// Deletes every finger of the owned item of that name after printing "Delete
// fingers pointing on owned data id <id>" and answers true (also when it had
// none); false, silently, when there is no such item.
bool delete_fingers(std::string_view owned_data_name);
// Deletes one finger, silently.
void delete_finger(std::int64_t finger_id);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_FINGERS_H_
