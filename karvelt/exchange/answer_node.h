// One conversation another node opened with this node's listener: the transport authenticates
// it, then this node answers it as serve_peer does, with the connection's binding, certificate
// key and the ip it came from, so that the asker is recorded once it proved its key. A listener
// calls it once per connection it admits, on a thread of its own (docs/network.md).
//
// Threads: answer_node may run on several threads at once, one connection each, as serve_peer.
#ifndef KARVELT_EXCHANGE_ANSWER_NODE_H_
#define KARVELT_EXCHANGE_ANSWER_NODE_H_

#include <chrono>
#include <optional>
#include <string>

#include "karvelt/exchange/peer_server.h"
#include "karvelt/transport/limits.h"
#include "karvelt/transport/listener.h"
#include "karvelt/transport/tls_identity.h"

namespace karvelt::exchange {

// How one conversation went.
struct AnsweredNode {
  std::string address;   // where the connection came from, as incoming.address() names it
  std::string peer_key;  // the other side's identity; empty when the handshake failed
  Served served;         // what was done, up to where it ended
  // The one line of what ended the conversation early (the transport's, the protocol's), or
  // nullopt when the other side ended it as the protocol allows.
  std::optional<std::string> failure;
  std::chrono::milliseconds took{0};  // how long answering it took
};

// Answers `incoming` with this node's `identity` within `limits`, and
// closes the connection. Never throws for what the other side does or fails to do: every
// failure, a full disk included, ends only this conversation and is told in `failure`; what was
// committed stays committed.
AnsweredNode answer_node(transport::Incoming incoming, const transport::TlsIdentity& identity,
                         const transport::Limits& limits);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_ANSWER_NODE_H_
