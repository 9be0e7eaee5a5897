/*
 * Turns a typed HOST:PORT or the id of a stored node into the same kind of record, address and
 * pinned key together, so that converse() treats both alike.
 */
#include "cli/network_node.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/node_folder.h"
#include "cli/peer_process.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::cli {
namespace {

// Comparing with the number written back admits one spelling per port: "0080" is refused although
// 80 is in range.
bool is_port_text(const std::string& text) {
  const std::optional<std::int64_t> port = util::parse_whole_number(text);
  return port && *port >= 1 && *port <= 65535 && std::to_string(*port) == text;
}

}  // namespace

std::optional<NetworkNode> network_node(const std::string& typed) {
  std::error_code error;
  // An existing path wins, so a file named "host:80" is not taken for a node.
  if (std::filesystem::exists(typed_path(typed), error)) return std::nullopt;
  // The last colon splits off the port, so IPv6 needs brackets: "[::1]:4000" gives host ::1 and
  // port 4000, while a bare "::1:4000" is refused, as its end could belong to the address.
  const std::size_t colon = typed.rfind(':');
  if (colon == std::string::npos || !is_port_text(typed.substr(colon + 1))) return std::nullopt;
  std::string host = typed.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;
  }
  if (host.empty() || host.find_first_of("/\\[]") != std::string::npos) return std::nullopt;
  std::string port = typed.substr(colon + 1);
  // Looked up before host and port are moved from below.
  std::optional<std::string> pinned = store::get_pubkey_at_address(host, port);
  return NetworkNode{std::move(host), std::move(port), typed, std::move(pinned)};
}

// Writes the form network_node() reads back, brackets included.
std::string address_of(const std::string& ip, const std::string& port) {
  const bool v6 = ip.find(':') != std::string::npos;
  return (v6 ? "[" + ip + "]" : ip) + ":" + port;
}

std::optional<NetworkNode> known_network_node(std::int64_t nodeid) {
  const std::optional<store::NodeData> data = store::get_node_data(nodeid);
  if (!data) return std::nullopt;
  return NetworkNode{data->ip, data->port, address_of(data->ip, data->port), data->pubkey};
}

transport::Limits connection_limits() {
  transport::Limits limits;
  limits.wait = peer_wait_limit();
  return limits;
}

exchange::Hello converse(const NetworkNode& node, const exchange::Conversation& conversation) {
  const transport::Limits limits = connection_limits();
  return exchange::converse_with_node(node.host, node.port, node.pinned, conversation, limits);
}

}  // namespace karvelt::cli
