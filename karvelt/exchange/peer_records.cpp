#include "karvelt/exchange/peer_records.h"

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/util/ip_address.h"

namespace karvelt::exchange {

std::int64_t record_proven_node(const Hello& theirs, const std::optional<NodeAddress>& reached) {
  const PeerNode& node = theirs.node;
  if (!store::node_exists(node.key)) {
    store::insert_node(node.ip, node.port, node.key, "EXCHANGE");
  }
  const std::int64_t nodeid = store::get_nodeid(node.key);
  if (nodeid == 0) return 0;
  const NodeAddress address = reached.value_or(NodeAddress{node.ip, node.port});
  store::update_node_address(nodeid, address.ip, address.port);
  const std::optional<store::Setting> port = store::get_configuration_value("port");
  if (port && util::is_ip_address(theirs.seen_ip)) {
    store::update_our_address_for_node(nodeid, theirs.seen_ip, store::setting_text(*port));
  }
  return nodeid;
}

}  // namespace karvelt::exchange
