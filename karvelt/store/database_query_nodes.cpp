// Known nodes: registration, lookups, ratings and the own-address tests.
#include "karvelt/store/database_query_nodes.h"

#include <re2/re2.h>

#include <string>

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_query_internal.h"
#include "karvelt/util/console.h"
#include "karvelt/util/key_tail.h"

namespace karvelt::store {
namespace {

// An unset setting stays distinct from an empty text. The conversion is the one port_text uses, so
// the "port" setting can be compared with a caller's port.
std::optional<std::string> setting_text_of(std::string_view name) {
  const std::optional<Setting> setting = get_configuration_value(name);
  if (!setting) return std::nullopt;
  return setting_text(*setting);
}

// Bound as text (or NULL) so that comparisons with the CHAR columns are text
// comparisons whatever form the caller's port had.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

std::string port_text(const Port& port) { return setting_text(port); }

// Compiles with the same engine and options as ip_on_exclude_list, so a pattern accepted here does
// not throw there. The two must stay alike.
std::optional<std::string> exclude_pattern_error(std::string_view pattern) {
  const RE2 expression(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
  if (expression.ok()) return std::nullopt;
  return expression.error();
}

bool ip_on_exclude_list(std::string_view ip) {
  for (const std::string& pattern : get_exclude_ip_list()) {
    // Linear-time matching: patterns come from settings, ips from peers.
    const RE2 expression(pattern, RE2::Quiet);
    // Patterns are compiled one by one, so a bad pattern throws only when no earlier one has
    // matched.
    if (!expression.ok()) {
      throw RegexError("invalid exclude_ip_list pattern \"" + pattern +
                       "\": " + expression.error());
    }
    if (RE2::PartialMatch(re2::StringPiece(ip.data(), ip.size()), expression)) return true;
  }
  return false;
}

bool is_my_ip_port(std::string_view ip, const Port& port) {
  const std::optional<std::string> my_port = setting_text_of("port");
  const std::optional<std::string> my_ip = setting_text_of("ip");
  // With either setting unset no address counts as this node's own.
  return my_ip && my_port && *my_ip == ip && *my_port == port_text(port);
}

std::optional<std::int64_t> get_random_node_id(
    bool only_validated_nodes, std::optional<std::string_view> exclude_node_by_rsa) {
  const std::optional<std::string> my_ip = setting_text_of("ip");
  const std::optional<std::string> my_port = setting_text_of("port");
  // Without a key to exclude, a filler text keeps the statement and its three parameters the same.
  const std::string excluded(exclude_node_by_rsa.value_or("DUMMY"));
  const Params params = {text_or_null(my_ip), text_or_null(my_port), excluded};
  // The OR drops a node only when both ip and port are this node's own, so another node on the
  // same ip with a different port stays eligible. An unset own ip or port is bound as NULL, whose
  // comparison is never true, so that half then admits no node. The validated form relies on
  // update_node_quality, which replaces last_connection_unixtime with a date text, unequal to 0,
  // on success.
  const std::optional<Value> id =
      only_validated_nodes ? query_one(
                                 "SELECT id FROM node WHERE (ip != ? OR port != ?) AND pubkey != ? "
                                 "AND last_connection_unixtime != 0 ORDER BY RANDOM() LIMIT 1",
                                 params)
                           : query_one(
                                 "SELECT id FROM node WHERE (ip != ? OR port != ?) AND pubkey != ? "
                                 "ORDER BY RANDOM() LIMIT 1",
                                 params);
  return integer_of(id);
}

std::optional<NodeData> get_node_data(std::int64_t nodeid) {
  std::optional<Row> row =
      execute("SELECT ip, port, pubkey FROM node WHERE id = ? LIMIT 1", {nodeid}).next();
  if (!row) return std::nullopt;
  return NodeData{internal::text_of((*row)[0]), internal::text_of((*row)[1]),
                  internal::text_of((*row)[2])};
}

bool node_exists(std::string_view rsa_pub_key) {
  return execute("SELECT id FROM node WHERE pubkey = ? LIMIT 1", {std::string(rsa_pub_key)})
      .next()
      .has_value();
}

// Returns 0 when no node has the key, and the lowest id when several do.
std::int64_t get_nodeid(std::string_view rsa_pub_key) {
  return integer_of(query_one("SELECT id FROM node WHERE pubkey = ? ORDER BY id LIMIT 1",
                              {std::string(rsa_pub_key)}))
      .value_or(0);
}

// Several nodes may share an address, since insert_node tests only the key for duplicates; the
// lowest id then decides.
std::optional<std::string> get_pubkey_at_address(std::string_view ip, const Port& port) {
  const std::optional<Value> key =
      query_one("SELECT pubkey FROM node WHERE ip = ? AND port = ? ORDER BY id LIMIT 1",
                {std::string(ip), port_text(port)});
  return key ? internal::optional_text_of(*key) : std::nullopt;
}

std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key) {
  return get_nodeid(rsa_pub_key);
}

void insert_node(std::string_view ip, const Port& port, std::string_view rsa_pub_key,
                 std::string_view rem) {
  // The write lock is taken before the existence test, so two processes
  // registering one key cannot both find it missing.
  Connection connection = open_node_database();
  WriteTransaction transaction(connection);
  const std::string key(rsa_pub_key);
  // This and the next two returns leave without a commit, before anything is written: for a key
  // already known, for this node's own key and for a refused address.
  if (connection.execute("SELECT id FROM node WHERE pubkey = ? LIMIT 1", {key}).next()) return;
  if (internal::own_public_key() == key) return;
  if (internal::is_refused_address(ip, port)) return;
  const std::string port_string = port_text(port);
  util::print_line("Got new node, insert it: INSERT new node:  " + std::string(ip) + " " +
                   port_string + " " + std::string(util::key_tail(rsa_pub_key)));
  // The counters and times are not named here, so they start at the table's defaults.
  connection.execute("INSERT INTO node (ip, port, pubkey, rem) VALUES (?, ?, ?, ?)",
                     {std::string(ip), port_string, key, std::string(rem)});
  transaction.commit();
}

// An unknown `nodeid` matches no row and changes nothing.
void update_node_address(std::int64_t nodeid, std::string_view ip, const Port& port) {
  update("UPDATE node SET ip = ?, port = ? WHERE id = ?",
         {std::string(ip), port_text(port), nodeid});
}

// our_ip and our_port lie beside the node's own ip and port and leave those untouched.
// is_nodes_our_address_correct later compares with them, in the same text form of the port.
void update_our_address_for_node(std::int64_t nodeid, std::string_view our_ip,
                                 const Port& our_port) {
  const std::string port_string = port_text(our_port);
  util::print_line("nodeid, ourip ourport " + std::to_string(nodeid) + " " + std::string(our_ip) +
                   " " + port_string);
  update("UPDATE node SET our_ip = ?, our_port = ? WHERE id = ?",
         {std::string(our_ip), port_string, nodeid});
}

// False also when the node does not exist or has no such address recorded, since NULL equals
// nothing.
bool is_nodes_our_address_correct(std::int64_t nodeid, std::string_view our_ip,
                                  const Port& our_port) {
  return execute("SELECT id FROM node WHERE id = ? AND our_ip = ? AND our_port = ? LIMIT 1",
                 {nodeid, std::string(our_ip), port_text(our_port)})
      .next()
      .has_value();
}

// Both branches count a try, so fails never grow faster than tries: from 4 tries and 1 fail, a
// success gives 5 and 1, a failure 5 and 2. The database does the adding, so processes that rate
// one node at once lose no count.
void update_node_quality(std::int64_t nodeid, bool success) {
  if (success) {
    update(
        "UPDATE node SET connection_tries = connection_tries + 1, "
        "last_connection_unixtime = DateTime('now') WHERE id = ?",
        {nodeid});
  } else {
    // The time of the last success stays, so a node that has once answered remains among the
    // validated ones of get_random_node_id after a failure.
    update(
        "UPDATE node SET connection_tries = connection_tries + 1, "
        "connection_fails = connection_fails + 1 WHERE id = ?",
        {nodeid});
  }
}

}  // namespace karvelt::store
