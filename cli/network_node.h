// Another node named on the command line by its network address rather than its folder, and the
// conversation with it over the network.
#ifndef KARVELT_CLI_NETWORK_NODE_H_
#define KARVELT_CLI_NETWORK_NODE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "karvelt/exchange/peer_network.h"

namespace karvelt::cli {

// A node's address: `host` without brackets, `port` decimal text, `address` as lines name it,
// and the key a dial pins (a known node's; none for a first contact).
struct NetworkNode {
  std::string host;
  std::string port;
  std::string address;
  std::optional<std::string> pinned;
};

// The network node `typed` names, or nullopt when it names a node folder. Whatever exists on
// disk under that name (from the directory the command was started in) is a folder; otherwise
// HOST:PORT or [IPV6]:PORT, with a HOST holding no '/', '\' or ':' and a PORT of 1 to 65535
// without leading zeros, is a network node; anything else is taken for a folder, and fails as a
// missing folder does. Its key pinned is that of the known node recorded at that address.
std::optional<NetworkNode> network_node(const std::string& typed);

// The address of `ip` and `port` as lines name it and as the commands take it: "ip:port", an IPv6
// address in brackets.
std::string address_of(const std::string& ip, const std::string& port);

// Known node `nodeid` at its recorded address, its key pinned; nullopt for an unknown id.
std::optional<NetworkNode> known_network_node(std::int64_t nodeid);

// Dials `node` and runs `conversation` over it (exchange::converse_with_node: recorded and rated),
// each wait on the other side bounded by peer_wait_limit(). Throws what that throws.
exchange::Hello converse(const NetworkNode& node, const exchange::Conversation& conversation);

// The limits of the command's connections: the transport's, each wait peer_wait_limit().
transport::Limits connection_limits();

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_NETWORK_NODE_H_
