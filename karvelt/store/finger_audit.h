// The last holding proof of each finger: passed or failed, and at which version, so that a copy
// that failed its last audit is known until a later audit passes or the copy is replaced. The
// finger's own counters add up every audit ever made, so they cannot tell that.
//
// Threads: a call that takes a Connection runs on it, so on one thread at a time as a connection is
// used; the calls that take none open their own and may run on several threads at once.
#ifndef KARVELT_STORE_FINGER_AUDIT_H_
#define KARVELT_STORE_FINGER_AUDIT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace karvelt::store {

class Connection;

// Creates the table finger_audit when the database lacks it, in the caller's transaction.
void create_finger_audit_table(Connection& connection);

// Records that finger `finger_id` passed or failed a holding proof at the version it holds now,
// replacing what was recorded of it before; nothing for a finger that does not exist. Creates the
// table when the database (one made before it existed) lacks it. In the caller's transaction, so
// that the result is committed with the finger's rating.
// REQUIRES: called inside an open write transaction of `connection`.
void record_finger_audit(Connection& connection, std::int64_t finger_id, bool passed);

// A finger whose last holding proof failed and that still holds the version it failed at.
struct FailedAudit {
  std::string name;  // the owned item's
  std::int64_t data_version = 0;
  std::string ip;  // the holder's, empty when its node row is gone
  std::string port;

  friend bool operator==(const FailedAudit&, const FailedAudit&) = default;
};

// Every such finger, by item name, then finger id. One statement; empty when no audit was ever
// recorded. Stops with status -2 when the node database is missing.
std::vector<FailedAudit> get_failed_audits();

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
