// The exchange's conversations with a node on another machine (docs/network.md): one dial per
// call, over an authenticated transport::NodeConnection, with the other side recorded once it
// proved its key and every attempt rated. The answering side of a connection is answer_node
// (exchange/answer_node.h).
//
// Threads: calls may run on several threads at once, one connection each.
#ifndef KARVELT_EXCHANGE_PEER_NETWORK_H_
#define KARVELT_EXCHANGE_PEER_NETWORK_H_

#include <functional>
#include <optional>
#include <string>

#include "karvelt/exchange/peer_session.h"
#include "karvelt/transport/limits.h"

namespace karvelt::exchange {

// What the asking side does once both sides proved their keys: swicharoos, an audit.
using Conversation = std::function<void(PeerSession&)>;

// Dials `host` (a name or an IP literal, without brackets) on `port` with this node's identity,
// the key of the certificate pinned to `pinned` when given (a known node; nullopt for a first
// contact), introduces both nodes with the connection's binding and certificate key, records the
// other node (record_proven_node: reached at `host` and `port` when `host` is an IP literal),
// runs `conversation` and ends the connection in order. Every attempt is rated with
// store::update_node_quality for the node of `pinned`, or the node proven: a success when the
// conversation ran to its end, a failure when anything threw, also before any message (the
// connection refused, another key answering). Returns the other side's introduction. Throws
// transport::TransportError, PeerProtocolError and what `conversation` throws, after the rating;
// crypto::MissingIdentityError when this node has no key pair.
Hello converse_with_node(const std::string& host, const std::string& port,
                         const std::optional<std::string>& pinned, const Conversation& conversation,
                         const transport::Limits& limits = {});

// Whether this node answers at its recorded address: dials its own `ip` and `port` settings with
// its own key pinned and ends the connection once the key that answered proved to be its own,
// without a conversation. Returns the address dialled ("ip:port"). Throws
// transport::TransportError with the transport's line when nothing answers there or another key
// does; Error "the node has no ip and port settings to be reached at" when one is missing.
std::string check_reachable(const transport::Limits& limits = {});

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_NETWORK_H_
