// The registry of known nodes: their addresses, keys, contact counters and the
// exclude patterns that keep addresses out of it.
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_DATABASE_QUERY_NODES_H_
#define KARVELT_STORE_DATABASE_QUERY_NODES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace karvelt::store {

// A port as callers give it, a number or text. Ports are compared and stored
// as decimal text: 46000 equals "46000", and "046000" is another port.
using Port = std::variant<std::int64_t, std::string>;

// The decimal text of a numeric port, the text of a text port.
std::string port_text(const Port& port);

// The stored address and key of a known node (NULL cells read as empty text).
struct NodeData {
  std::string ip;
  std::string port;
  std::string pubkey;

  friend bool operator==(const NodeData&, const NodeData&) = default;
};

// What RE2 says is wrong with `pattern`, or nullopt when it compiles as an
// exclude_ip_list pattern. Setting editors check a pattern here before storing
// it, since a stored one that does not compile makes ip_on_exclude_list throw.
std::optional<std::string> exclude_pattern_error(std::string_view pattern);

// True when one of the exclude_ip_list patterns is found anywhere in `ip`
// (unanchored search; ^ and $ anchor). False for an empty list. Throws
// RegexError naming the first invalid pattern it meets.
bool ip_on_exclude_list(std::string_view ip);

// True when `ip` equals the `ip` setting and the port text equals the decimal
// text of the `port` setting, both compared exactly. Reads `port`, then `ip`;
// a missing setting prints the settings warning and makes the answer false.
bool is_my_ip_port(std::string_view ip, const Port& port);

// The id of a random node whose address is not this node's own (ip or port
// differs from the settings), whose key is not `exclude_node_by_rsa` ("DUMMY"
// when not given) and, when `only_validated_nodes`, that has had a successful
// contact (last_connection_unixtime not 0). nullopt when there is none.
std::optional<std::int64_t> get_random_node_id(
    bool only_validated_nodes = true,
    std::optional<std::string_view> exclude_node_by_rsa = std::nullopt);

// The ip, port and key of node `nodeid`, or nullopt.
std::optional<NodeData> get_node_data(std::int64_t nodeid);

// True when a node with this public-key text is registered.
bool node_exists(std::string_view rsa_pub_key);

// The lowest id of a node with this public-key text, or 0.
std::int64_t get_nodeid(std::string_view rsa_pub_key);
// The key of the lowest-id node recorded at exactly this ip and port (text comparison), or
// nullopt: the key a dial to a known node's address pins.
std::optional<std::string> get_pubkey_at_address(std::string_view ip, const Port& port);

// The same as get_nodeid.
std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key);

// Registers a node unless its key is registered, is this node's own public
// key, its ip is on the exclude list, or ip and port are this node's own; a
// refusal prints nothing and writes nothing. Otherwise prints
// "Got new node, insert it: INSERT new node:  <ip> <port> <last 20 chars of key>"
// and inserts the row. The tests and the insertion hold the write lock
// together, so concurrent registrations of one key leave one row. Throws
// RegexError (writing nothing) for an invalid exclude pattern.
void insert_node(std::string_view ip, const Port& port, std::string_view rsa_pub_key,
                 std::string_view rem = "UNKNOWN PROVENANCE");

// Sets ip and port of node `nodeid`, without any test or message.
void update_node_address(std::int64_t nodeid, std::string_view ip, const Port& port);

// Prints "nodeid, ourip ourport <nodeid> <our_ip> <our_port>", then sets this
// node's own address as recorded for node `nodeid`. An unknown id changes nothing.
void update_our_address_for_node(std::int64_t nodeid, std::string_view our_ip,
                                 const Port& our_port);

// True when node `nodeid` exists and its recorded our_ip and our_port equal
// these (text comparison); false before the first update_our_address_for_node.
bool is_nodes_our_address_correct(std::int64_t nodeid, std::string_view our_ip,
                                  const Port& our_port);

// Success: connection_tries + 1 and last_connection_unixtime = the UTC text
// "YYYY-MM-DD HH:MM:SS". Failure: connection_tries + 1, connection_fails + 1.
// One statement, so concurrent ratings are not lost.
void update_node_quality(std::int64_t nodeid, bool success);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_NODES_H_
