// Signed address records of items and the address lists made from the
// fingers' nodes.
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_DATABASE_QUERY_ADDRESSES_H_
#define KARVELT_STORE_DATABASE_QUERY_ADDRESSES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/store/address_map.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/util/error.h"

namespace karvelt::store {

// Stores a signed address record of item `dataid` unless `ip` is on the
// exclude list or ip and port are this node's own (refusals are silent).
// `digest` and `encrypted_address` are stored unchanged, text or bytes.
// Throws RegexError (writing nothing) for an invalid exclude pattern.
void add_address(std::int64_t dataid, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, const Value& digest, const Value& encrypted_address);

// The encrypted_address values of the item's records, ascending id.
std::vector<Value> get_encrypted_addresses(std::int64_t dataid);

// The node's own address entry cannot be made: the `ip` or `port` setting or
// the identity key pair is missing. The message names what is missing.
class OwnAddressError : public Error {
 public:
  using Error::Error;
};

// "<ip>:<port>:<own pubkey>" followed by ",<ip>:<port>:<pubkey>" for the node
// of each finger of the item in ascending finger id; a finger whose node row
// is gone adds nothing, a node with two fingers is listed twice. Throws
// OwnAddressError when the own entry cannot be made.
std::string get_address_list(std::optional<std::int64_t> data_id);

// The holders of the item: this node first (left out when `afar`), then the
// node of each finger in ascending finger id; a key met again keeps its place
// and takes the later address. Throws OwnAddressError when the own entry
// cannot be made, also when `afar` leaves it out.
AddressMap get_address_list_as_dict(std::optional<std::int64_t> data_id, bool afar = false);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_ADDRESSES_H_
