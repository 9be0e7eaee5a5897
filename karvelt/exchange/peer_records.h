// What a conversation over the network records of the other node once it proved its key: where
// it is, and where it sees this node (the known-node registry, store/database_query_nodes.h).
// Nothing is recorded before the proof: an address or a key a stranger claims reaches no table.
//
// Threads: calls may run on several threads at once, each opening its own database connection.
#ifndef KARVELT_EXCHANGE_PEER_RECORDS_H_
#define KARVELT_EXCHANGE_PEER_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "karvelt/exchange/peer_messages.h"

namespace karvelt::exchange {

// An address a node was reached at: an IP literal and a port's decimal text.
struct NodeAddress {
  std::string ip;
  std::string port;
};

// Records the node `theirs` introduces, whose proof passed: registered at the address it
// introduced and signed when its key is unknown (store::insert_node, with its own-address and
// exclusion tests, which may refuse it), then given the address it was `reached` at, or else the
// one it introduced (store::update_node_address: a node that moved is found again), and, when
// its introduction names an IP literal it sees this node at, that ip and this node's `port`
// setting as this node's address for it (store::update_our_address_for_node; the port a dial
// comes from says nothing of the port this node answers on). The node's id, or 0 when it is not
// registered (and nothing was recorded).
std::int64_t record_proven_node(const Hello& theirs, const std::optional<NodeAddress>& reached);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_RECORDS_H_
