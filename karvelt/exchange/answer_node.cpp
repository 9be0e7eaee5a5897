/*
 * Answers one incoming connection to its end and returns the outcome as a value, with a
 * std::exception turned into the failure text while fields filled before it keep their values.
 */
#include "karvelt/exchange/answer_node.h"

#include <exception>
#include <utility>

#include "karvelt/transport/node_connection.h"

namespace karvelt::exchange {

AnsweredNode answer_node(transport::Incoming incoming, const transport::TlsIdentity& identity,
                         const transport::Limits& limits) {
  const auto arrived = std::chrono::steady_clock::now();
  AnsweredNode answered;
  answered.address = incoming.address();
  // Read now because incoming is moved from below, before the channel needs the address.
  const std::string seen_ip = incoming.ip();
  try {
    transport::NodeConnection connection =
        transport::NodeConnection::answer(std::move(incoming), identity, limits);
    answered.peer_key = connection.peer_key();
    serve_peer(connection, connection,
               PeerChannel{connection.binding(), connection.peer_key(), seen_ip}, &answered.served);
    connection.finish();
  } catch (const std::exception& e) {
    // The other side is told by the refusal serve_peer sent, or by the connection's end.
    answered.failure = e.what();
  }
  // Outside the try, so failed answers are timed too.
  answered.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - arrived);
  return answered;
}

}  // namespace karvelt::exchange
