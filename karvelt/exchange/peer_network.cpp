#include "karvelt/exchange/peer_network.h"

#include <exception>
#include <utility>

#include "karvelt/crypto/identity_files.h"
#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/peer_records.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/transport/node_connection.h"
#include "karvelt/util/ip_address.h"

namespace karvelt::exchange {
namespace {

crypto::RsaKeyPair identity() {
  std::optional<crypto::RsaKeyPair> keys = crypto::get_rsa_keypair(true);
  if (!keys) throw crypto::MissingIdentityError();
  return std::move(*keys);
}

// Ends a conversation in order: this side's close, then the other side's, so that neither takes
// a cut for the end. Anything else the other side still sends is a broken conversation.
void close_in_order(transport::NodeConnection& connection) {
  connection.finish();
  if (!connection.next().empty()) {
    throw PeerProtocolError("the other side sent more than the conversation holds");
  }
}

}  // namespace

Hello converse_with_node(const std::string& host, const std::string& port,
                         const std::optional<std::string>& pinned, const Conversation& conversation,
                         const transport::Limits& limits) {
  const crypto::RsaKeyPair keys = identity();
  std::int64_t nodeid = pinned ? store::get_nodeid(*pinned) : 0;
  try {
    transport::NodeConnection connection =
        transport::NodeConnection::dial(host, port, keys.private_key.get(), pinned, limits);
    const bool literal = util::is_ip_address(host);
    PeerSession session(
        connection, connection,
        PeerChannel{connection.binding(), connection.peer_key(), literal ? host : std::string()});
    session.hello();
    const Hello& theirs = session.introduction();
    const std::optional<NodeAddress> reached =
        literal ? std::optional(NodeAddress{host, port}) : std::nullopt;
    if (const std::int64_t proven = record_proven_node(theirs, reached)) nodeid = proven;
    conversation(session);
    close_in_order(connection);
    if (nodeid != 0) store::update_node_quality(nodeid, true);
    return theirs;
  } catch (...) {
    if (nodeid != 0) store::update_node_quality(nodeid, false);
    throw;
  }
}

std::string check_reachable(const transport::Limits& limits) {
  const crypto::RsaKeyPair keys = identity();
  const PeerNode self = this_node();
  if (self.ip.empty() || self.port.empty()) {
    throw Error("the node has no ip and port settings to be reached at");
  }
  transport::NodeConnection connection =
      transport::NodeConnection::dial(self.ip, self.port, keys.private_key.get(), self.key, limits);
  close_in_order(connection);
  return connection.address();
}

}  // namespace karvelt::exchange
