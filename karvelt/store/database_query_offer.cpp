// The owned item this node offers a peer in a swicharoo.
#include "karvelt/store/database_query_offer.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "karvelt/store/data_store.h"
#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_internal.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_tree.h"
#include "karvelt/store/module_folder_file_internal.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/hex_internal.h"
#include "karvelt/util/untrusted_file_internal.h"

namespace karvelt::store {
namespace {

// Draws per search; each is independent, so an item can come up again.
constexpr int kOfferAttempts = 49;

// One draw and everything its tests need, in one statement. The draw is the
// row at an offset chosen by the engine's RANDOM() among all owned items: a
// uniform draw like ordering the table by RANDOM(), without sorting every row
// on each of the 49 attempts. It is materialised so that the finger queries
// run for the drawn item only. The unary + keeps the engine on the item's
// few fingers instead of the peer's many (the index on nodeid). The count is
// that of get_number_of_fingers: fingers at the highest version among them.
std::string draw_item_sql() {
  return "WITH drawn AS MATERIALIZED (SELECT id, name, wanted_fingers, iv FROM data_owned "
         "ORDER BY id "
         "LIMIT 1 OFFSET (SELECT ABS(RANDOM() % MAX(COUNT(*), 1)) FROM data_owned)) "
         "SELECT drawn.id, drawn.name, drawn.wanted_fingers, "
         "EXISTS (SELECT 1 FROM finger JOIN node ON node.id = finger.nodeid "
         "WHERE finger.dataid = drawn.id AND +finger.nodeid = ?), " +
         internal::fingers_at_highest_version_sql("drawn.id") + ", drawn.iv FROM drawn";
}

// True when the drawn item still wants more fingers than it has and the peer
// holds none of it.
bool needs_finger_from_peer(const Row& draw) {
  if (integer_of(draw[3]).value_or(0) != 0) return false;
  const std::optional<std::int64_t> wanted = integer_of(draw[2]);
  return wanted && *wanted > integer_of(draw[4]).value_or(0);
}

// The columns both searches read of an item: id, name, wanted_fingers, a test of the peer's
// fingers, a finger count and iv, in this order.
struct Candidate {
  std::int64_t id = 0;
  std::string name;
  std::int64_t iv = 0;
};

Candidate candidate_of(const Row& row) {
  return {integer_of(row[0]).value_or(0), internal::text_of(row[1]),
          integer_of(row[5]).value_or(0)};
}

// The size of the item's file when it can be handed over: a regular file that, when a tree or a
// digest is recorded for its version, has the recorded length and begins with the recorded
// prefix. A
// holder refuses a damaged copy only after the whole swicharoo was agreed and both copies were
// announced, so such an item is not offered; these tests read a few bytes, and damage further in
// is still caught while the copy goes out.
std::optional<std::int64_t> intact_item_file_size(Connection& connection, const Candidate& item) {
  const std::filesystem::path file = ItemFiles(item.name).item_file();
  // In another node's folder the file is opened one folder at a time from the folder, as the
  // offer that hands it out opens it: a data/ or local/ planted there as a link would have this
  // side read this user's files outside the folder.
  const std::optional<util::OpenedFile> opened = open_module_file(file, "cannot open item file");
  if (!opened) return std::nullopt;
  const util::FileDescriptor& fd = opened->file;
  const auto length = static_cast<std::int64_t>(opened->size);
  std::optional<std::pair<std::int64_t, std::optional<std::string>>> recorded;
  if (const std::optional<ItemTree> tree = get_item_tree(connection, item.id, item.iv)) {
    recorded.emplace(tree->length, tree->prefix);
  } else if (std::optional<RecordedDigest> digest = get_item_digest(connection, item.id, item.iv)) {
    recorded.emplace(digest->digest.length, std::move(digest->prefix));
  }
  if (!recorded) return length;
  const auto& [recorded_length, prefix] = *recorded;
  if (recorded_length != length) return std::nullopt;
  if (prefix) {
    const std::string first = util::read_prefix(fd, prefix->size() / 2, file);
    if (util::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(first.data()),
                               first.size())) != *prefix) {
      return std::nullopt;
    }
  }
  return length;
}

// True when the item can go out for the peer's file: its item file is intact (an item whose file
// is lost or damaged cannot be handed over; the others still can) and the decision, asked
// without logging, accepts. A refusal of the decision is kept in `denial`.
bool can_offer(Connection& connection, internal::SwicharooDecision& decision, const Candidate& item,
               std::int64_t other_file_size, std::optional<SwicharooDenial>& denial) {
  const std::optional<std::int64_t> my_file_size = intact_item_file_size(connection, item);
  if (!my_file_size) return false;
  std::optional<SwicharooDenial> denied = decision.denial(*my_file_size, other_file_size);
  if (!denied) return true;
  denial = denied;
  return false;
}

bool is_passed_over(std::span<const std::int64_t> passed_over, std::int64_t id) {
  return std::find(passed_over.begin(), passed_over.end(), id) != passed_over.end();
}

// Every item that needs a finger of its current version at the peer `?1`, in the order offered.
// `at_peer`: the newest version the peer's fingers of an item hold; `current`: per item, the
// fingers of its current version. Both are grouped once over the finger table (its indexes on
// nodeid and on dataid, data_version), not once per item.
constexpr const char* kNeedingCurrentFingerSql =
    "WITH at_peer AS (SELECT dataid, MAX(data_version) AS version FROM finger "
    "WHERE nodeid = ?1 GROUP BY dataid), "
    "current AS (SELECT finger.dataid, COUNT(*) AS fingers FROM finger JOIN data_owned "
    "ON data_owned.id = finger.dataid AND finger.data_version = data_owned.data_version "
    "GROUP BY finger.dataid) "
    "SELECT data_owned.id, data_owned.name, data_owned.wanted_fingers, "
    "at_peer.version < data_owned.data_version AS stale, IFNULL(current.fingers, 0) AS fingers, "
    "data_owned.iv FROM data_owned "
    "LEFT JOIN at_peer ON at_peer.dataid = data_owned.id "
    "LEFT JOIN current ON current.dataid = data_owned.id "
    "WHERE at_peer.version < data_owned.data_version "
    "OR (at_peer.version IS NULL AND data_owned.wanted_fingers > IFNULL(current.fingers, 0)) "
    "ORDER BY stale DESC, data_owned.wanted_fingers - IFNULL(current.fingers, 0) DESC, "
    "data_owned.id";

// Every item whose newest finger at the peer `?1` is older than the item, by id, in the columns
// of the statement above.
constexpr const char* kStaleAtPeerSql =
    "WITH at_peer AS (SELECT dataid, MAX(data_version) AS version FROM finger "
    "WHERE nodeid = ?1 GROUP BY dataid) "
    "SELECT data_owned.id, data_owned.name, data_owned.wanted_fingers, 1, 0, data_owned.iv "
    "FROM at_peer JOIN data_owned ON data_owned.id = at_peer.dataid "
    "WHERE at_peer.version < data_owned.data_version ORDER BY data_owned.id";

}  // namespace

std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view /*other_name*/) {
  const std::int64_t peer = get_nodeid(other_rsa_pub_key);
  internal::SwicharooDecision decision;
  Connection connection = open_node_database();
  const std::string draw_item = draw_item_sql();
  for (int attempt = 0; attempt < kOfferAttempts; ++attempt) {
    const std::optional<Row> draw = connection.execute(draw_item, {peer}).next();
    if (!draw) return 0;
    if (!needs_finger_from_peer(*draw)) continue;
    const Candidate item = candidate_of(*draw);
    std::optional<SwicharooDenial> ignored;
    if (can_offer(connection, decision, item, other_file_size, ignored)) return item.id;
  }
  return 0;
}

std::int64_t get_dataid_needing_current_finger(std::int64_t other_file_size,
                                               std::string_view other_rsa_pub_key) {
  return search_dataid_needing_current_finger(other_file_size, other_rsa_pub_key).dataid;
}

OfferSearch search_dataid_needing_current_finger(std::int64_t other_file_size,
                                                 std::string_view other_rsa_pub_key,
                                                 std::span<const std::int64_t> passed_over) {
  const std::int64_t peer = get_nodeid(other_rsa_pub_key);
  internal::SwicharooDecision decision;
  OfferSearch found;
  // The decision's limits on the peer's file (the space, the largest file) do not depend on the
  // item: an item as large as can be passes every other test, so a refusal here refuses every
  // item, without opening thousands of item files to find that out.
  found.denial = decision.denial(std::numeric_limits<std::int64_t>::max(), other_file_size);
  if (found.denial) return found;
  Connection connection = open_node_database();
  Statement candidates = connection.execute(kNeedingCurrentFingerSql, {peer});
  while (const std::optional<Row> row = candidates.next()) {
    const Candidate item = candidate_of(*row);
    // A name a holder refuses (one a local file could carry, a control character in it) would
    // end every swicharoo after it was agreed; with the order fixed, it would end every run.
    if (is_passed_over(passed_over, item.id) || invalid_peer_item_name(item.name)) continue;
    if (can_offer(connection, decision, item, other_file_size, found.denial)) {
      found.dataid = item.id;
      found.denial.reset();
      return found;
    }
  }
  return found;
}

std::int64_t get_dataid_with_stale_finger(std::string_view other_rsa_pub_key,
                                          std::span<const std::int64_t> passed_over) {
  const std::int64_t peer = get_nodeid(other_rsa_pub_key);
  if (peer == 0) return 0;
  Connection connection = open_node_database();
  Statement candidates = connection.execute(kStaleAtPeerSql, {peer});
  while (const std::optional<Row> row = candidates.next()) {
    const Candidate item = candidate_of(*row);
    if (is_passed_over(passed_over, item.id) || invalid_peer_item_name(item.name)) continue;
    if (intact_item_file_size(connection, item)) return item.id;
  }
  return 0;
}

}  // namespace karvelt::store
