// The last audit of each finger (the version it held then and whether that copy answered its
// holding challenge), and the copies of an owned item with it: the finger's counters add up
// every audit ever made, so they cannot tell a copy that failed its last one.
//
// Threads: a call that takes a Connection runs on it, so on one thread at a time as a connection is
// used.
#ifndef KARVELT_STORE_FINGER_AUDIT_H_
#define KARVELT_STORE_FINGER_AUDIT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace karvelt::store {

class Connection;

// Creates the table finger_audit when the database lacks it, in the caller's transaction.
void create_finger_audit_table(Connection& connection);

// Records that finger `finger_id`, at the version it holds now, passed or failed an audit,
// replacing its earlier result. Creates the table when the database lacks it. In the caller's
// transaction, so that the result is committed with the finger's rating.
void record_finger_audit(Connection& connection, std::int64_t finger_id, bool passed);

// A copy of an owned item at another node, as a finger records it.
struct ItemCopy {
  std::int64_t finger = 0;
  std::int64_t nodeid = 0;
  std::string ip;
  std::string port;
  std::int64_t data_version = 0;
  // Its last audit passed, and was made at the version the finger holds now.
  bool verified = false;
};

// The fingers of owned item `dataid` whose node row exists, by finger id. One statement.
std::vector<ItemCopy> get_item_copies(Connection& connection, std::int64_t dataid);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_FINGER_AUDIT_H_
