// The status listings of owned data, shared data, known nodes and fingers, and
// the rows they are made from (the JSON documents take the same rows).
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers. Listings printed at once share the
// console stream: their lines, each whole, may interleave.
#ifndef KARVELT_STORE_DATABASE_QUERY_LISTINGS_H_
#define KARVELT_STORE_DATABASE_QUERY_LISTINGS_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "karvelt/store/database_connection.h"

namespace karvelt::store {

// One owned item as the listings show it: its stored cells as they are (NULL
// is std::monostate) and `fingers`, the number of its fingers at the highest
// version among them, as get_number_of_fingers counts.
struct OwnedDataListingRow {
  std::int64_t id = 0;
  Value name;
  Value originalfilename;
  Value data_version;
  Value hide_my_address;
  Value wanted_fingers;
  std::int64_t fingers = 0;

  friend bool operator==(const OwnedDataListingRow&, const OwnedDataListingRow&) = default;
};

// Every owned item in id order with its finger count, read by one statement
// (one state of the tables, however many items there are); empty without items.
std::vector<OwnedDataListingRow> get_owned_data_listing();

// The number of shared items.
std::int64_t get_shared_data_count();

// The classes of known nodes by their connection counters: good (more tries
// than fails, and tries), new or bad (as many fails as tries, and tries) and
// never connected (no tries).
enum class NodeClass { kGood, kNewOrBad, kNeverConnected };

// One known node as the listings show it, its stored cells as they are.
struct KnownNodeListingRow {
  Value id;
  Value ip;
  Value port;
  Value connection_tries;
  Value connection_fails;
  Value last_connection_unixtime;
  NodeClass node_class = NodeClass::kNeverConnected;

  friend bool operator==(const KnownNodeListingRow&, const KnownNodeListingRow&) = default;
};

// Every known node of one of the three classes in id order, read by one
// statement. A node whose counters fit no class (more fails than tries, or a
// counter without a value) is in no class and so in no listing.
std::vector<KnownNodeListingRow> get_known_nodes_listing();

// One finger as the listings show it, its stored cells as they are.
struct FingerListingRow {
  Value id;
  Value nodeid;
  Value data_version;
  Value connection_tries;
  Value connection_fails;
  Value last_connection_unixtime;
  Value data_integrity_tries;
  Value data_integrity_fails;

  friend bool operator==(const FingerListingRow&, const FingerListingRow&) = default;
};

// The fingers of item `dataid` in id order.
std::vector<FingerListingRow> get_fingers_listing(std::int64_t dataid);

// The listings below print on the console; a cell whose value is absent in the
// database prints as empty text.

// "Owned data: <count>", then a table with the heading "fingers: version:
// size: afar: name: file:" and one row per owned item in id order: finger
// count/wanted count, version, short readable size of the item file, Yes/No,
// [name], original file name. Every cell is followed by one blank more than
// its column's width minus its length. Missing item files warn (as
// get_owned_file_size does) before the heading.
void flush_owned_data();

// "Number of shared data: <count>   Total size: <long readable size>", after
// any warnings of the walk.
void flush_shared_data();

// The counts of good, new or bad and never connected nodes, an empty line,
// "Good nodes:" and one "Node: address=<ip>:<port> tries/fails: <t>/<f>
// [<rate>% success]" line per good node.
void flush_known_nodes();

// The heading "name id  nodeid  version   tries/fails [%]   <last successful
// finger connection>" and one line "<name> : <id> <nodeid> <version> <t>/<f>
// <pct> <last>" per finger of the owned item `name`; "Unknown data: <name>"
// when there is no such item.
void flush_fingers(std::string_view name);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_LISTINGS_H_
