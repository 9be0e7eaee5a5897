// The owned item this node offers a peer in a swicharoo.
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_DATABASE_QUERY_OFFER_H_
#define KARVELT_STORE_DATABASE_QUERY_OFFER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "karvelt/store/swicharoo_refusal.h"

namespace karvelt::store {

// An owned item to offer the peer with key `other_rsa_pub_key` for its file of
// `other_file_size` bytes, or 0. Up to 49 independent random draws among all
// owned items; a drawn item is passed over when the peer already holds a
// finger of it, when it has at least as many fingers as it wants (or no wanted
// count), when its item file in the module directory's data/local/ is missing, not
// a regular file or, for a version with a recorded digest, not of the recorded
// length or not beginning with the recorded prefix (a damaged file a holder would
// refuse), or when do_accept_swicharoo, asked without logging, refuses. 0 at once when
// there are no owned items. The shared space and the settings are read at most
// once per search. `other_name` is not used.
std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view other_name);

// The owned item this node offers the peer with key `other_rsa_pub_key` for its file of
// `other_file_size` bytes, or 0: the exchange's search, which finds one whenever one qualifies.
// An item qualifies when the peer's fingers of it hold an older version than the item's (the
// peer then replaces its copy, and the finger is raised), or when the peer holds no finger of it
// and fewer of its fingers hold its current version than it wants (fingers of older versions do
// not count: an item whose only fingers are stale has none). Order: items with a stale finger at
// the peer first, then the items missing the most current fingers, then by id. Each is passed
// over as a draw of get_valid_dataid_needing_finger_for_swicharoo is, for its item file or for
// the decision, and when its name is one a holder refuses (invalid_peer_item_name); 0 at once when
// the decision refuses the peer's file whatever this node's is (the shared space, the largest
// file). One statement lists the qualifying items, read as they are tried.
std::int64_t get_dataid_needing_current_finger(std::int64_t other_file_size,
                                               std::string_view other_rsa_pub_key);

// What the exchange's search found: the item to offer, or 0 and, when the decision refused the
// peer's file (for every item at once, or for each item that qualified otherwise), the last
// denial, so that the peer can be told what stops it.
struct OfferSearch {
  std::int64_t dataid = 0;
  std::optional<SwicharooDenial> denial;
};

// get_dataid_needing_current_finger with the denial kept, passing over the items in
// `passed_over` (those already refused in the same conversation).
OfferSearch search_dataid_needing_current_finger(std::int64_t other_file_size,
                                                 std::string_view other_rsa_pub_key,
                                                 std::span<const std::int64_t> passed_over = {});

// The owned item whose newest finger at the peer with key `other_rsa_pub_key` holds an older
// version than the item's, lowest id first, or 0: a copy there to replace by the current version,
// without a swicharoo. Passed over: the items in `passed_over`, names a holder refuses, and item
// files that cannot be handed over, as in the search above. The decision is not asked: the copy
// replaces one the holder keeps already, and the holder applies its own limits.
std::int64_t get_dataid_with_stale_finger(std::string_view other_rsa_pub_key,
                                          std::span<const std::int64_t> passed_over = {});

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_OFFER_H_
