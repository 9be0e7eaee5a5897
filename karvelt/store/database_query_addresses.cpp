// Address records and the address lists of owned items.
#include "karvelt/store/database_query_addresses.h"

#include <string>

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_internal.h"
#include "karvelt/store/database_query_nodes.h"

namespace karvelt::store {
namespace {

// This node's own entry: its public-key text, ip and port text.
struct OwnEntry {
  std::string pubkey;
  NodeAddress address;
};

// A list without the own entry would be written into registry files and
// published, so a missing piece is an error rather than a shorter list.
std::string required_setting(std::string_view name) {
  const std::optional<Setting> setting = get_configuration_value(name);
  if (!setting) {
    throw OwnAddressError("this node's own address entry needs the " + std::string(name) +
                          " setting, which is missing");
  }
  return setting_text(*setting);
}

OwnEntry own_entry() {
  std::string ip = required_setting("ip");
  std::string port = required_setting("port");
  std::optional<std::string> pubkey = internal::own_public_key();
  if (!pubkey) {
    throw OwnAddressError(
        "this node's own address entry needs the identity key pair, which is missing");
  }
  return OwnEntry{std::move(*pubkey), NodeAddress{std::move(ip), std::move(port)}};
}

// ip, port and pubkey of the node of each finger of the item, in ascending
// finger id; fingers whose node row is gone drop out of the join.
std::vector<Row> finger_nodes(std::optional<std::int64_t> data_id) {
  if (!data_id || *data_id == 0) return {};
  return query_all(
      "SELECT node.ip, node.port, node.pubkey FROM finger JOIN node ON node.id = finger.nodeid "
      "WHERE finger.dataid = ? ORDER BY finger.id",
      {*data_id});
}

}  // namespace

void add_address(std::int64_t dataid, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, const Value& digest,
                 const Value& encrypted_address) {
  if (internal::is_refused_address(ip, port)) return;
  insert(
      "INSERT INTO address (pubkey, ip, port, dataid, digest, encrypted_address) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {std::string(rsa_pub_key), std::string(ip), port_text(port), dataid, digest,
       encrypted_address});
}

std::vector<Value> get_encrypted_addresses(std::int64_t dataid) {
  std::vector<Value> addresses;
  for (Row& row :
       query_all("SELECT encrypted_address FROM address WHERE dataid = ? ORDER BY id", {dataid})) {
    addresses.push_back(std::move(row.front()));
  }
  return addresses;
}

std::string get_address_list(std::optional<std::int64_t> data_id) {
  const OwnEntry own = own_entry();
  std::string list;
  const auto append = [&list](std::string_view ip, std::string_view port, std::string_view key) {
    if (!list.empty()) list += ',';
    list.append(ip).append(":").append(port).append(":").append(key);
  };
  append(own.address.ip, own.address.port, own.pubkey);
  for (const Row& node : finger_nodes(data_id)) {
    append(internal::text_of(node[0]), internal::text_of(node[1]), internal::text_of(node[2]));
  }
  return list;
}

AddressMap get_address_list_as_dict(std::optional<std::int64_t> data_id, bool afar) {
  OwnEntry own = own_entry();
  AddressMap holders;
  if (!afar) holders.insert_or_assign(std::move(own.pubkey), std::move(own.address));
  for (const Row& node : finger_nodes(data_id)) {
    holders.insert_or_assign(internal::text_of(node[2]),
                             NodeAddress{internal::text_of(node[0]), internal::text_of(node[1])});
  }
  return holders;
}

}  // namespace karvelt::store
