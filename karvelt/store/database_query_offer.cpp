// The owned item this node offers a peer in a swicharoo.
#include "karvelt/store/database_query_offer.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_internal.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/hex.h"

namespace karvelt::store {
namespace {

using internal::integer_of;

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

// The size of the drawn item's file when it can be handed over: a regular file that, when a
// digest is recorded for its version, has the recorded length and begins with the recorded
// prefix. A holder refuses a damaged copy only after the whole swicharoo was agreed and both
// copies were announced, so such an item is not offered; these tests read a few bytes, and damage
// further in is still caught while the copy goes out.
std::optional<std::int64_t> intact_item_file_size(Connection& connection, const Row& draw) {
  const std::filesystem::path file = ItemFiles(internal::text_of(draw[1])).item_file();
  std::error_code error;
  const util::FileDescriptor fd = util::open_for_reading(file, util::FinalLink::kRefuse, error);
  if (error) return std::nullopt;
  const std::optional<std::uint64_t> size =
      util::regular_file_size(fd, file, "cannot inspect item file");
  if (!size) return std::nullopt;
  const auto length = static_cast<std::int64_t>(*size);
  const std::optional<RecordedDigest> recorded =
      get_item_digest(connection, integer_of(draw[0]).value_or(0), integer_of(draw[5]).value_or(0));
  if (!recorded) return length;
  if (recorded->digest.length != length) return std::nullopt;
  if (recorded->prefix) {
    const std::string first = util::read_prefix(fd, recorded->prefix->size() / 2, file);
    if (util::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(first.data()),
                               first.size())) != *recorded->prefix) {
      return std::nullopt;
    }
  }
  return length;
}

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
    // An item whose file is lost or damaged cannot be handed over; the others still can.
    const std::optional<std::int64_t> my_file_size = intact_item_file_size(connection, *draw);
    if (!my_file_size) continue;
    if (decision.decide(*my_file_size, other_file_size, false)) {
      return integer_of((*draw)[0]).value_or(0);
    }
  }
  return 0;
}

}  // namespace karvelt::store
