// The registries kept in the node database: identity keys, known nodes, owned
// and shared data items, fingers, address records and address lists.
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
#ifndef KARVELT_STORE_DATABASE_QUERY_H_
#define KARVELT_STORE_DATABASE_QUERY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/address_map.h"
#include "store/database_connection.h"
#include "util/error.h"

namespace karvelt::store {

// ---------------------------------------------------------------------------
// Identity key pair

// The private-key text and public-key text of one stored identity key pair.
struct HexKeyPair {
  std::string privkey;
  std::string pubkey;
};

// The newest stored pair (highest id), or nullopt when the rsa table is empty.
// Prints "Warning! You have multiple RSA keypairs in your datbase! Returning
// newest one..." when more than one pair is stored.
std::optional<HexKeyPair> get_rsa_hex_keys();

// Prints "Pubkey= <textkey_pub>" (before writing, so also when the write fails),
// then stores the pair unchanged as a new row and commits.
void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);

// ---------------------------------------------------------------------------
// Known nodes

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

// ---------------------------------------------------------------------------
// Owned and shared data records

// name, data_version and iv of a shared or owned item.
struct LinkData {
  std::string name;
  std::int64_t data_version = 0;
  std::int64_t iv = 0;

  friend bool operator==(const LinkData&, const LinkData&) = default;
};

// An owned item's name, original file name, AES key text and nonce, as stored.
struct OwnedLinkData {
  std::string name;
  std::optional<std::string> originalfilename;
  std::optional<std::string> key;
  std::int64_t iv = 0;

  friend bool operator==(const OwnedLinkData&, const OwnedLinkData&) = default;
};

// An owned item's name and original file name; both nullopt when there is no row.
struct LinkNames {
  std::optional<std::string> name;
  std::optional<std::string> originalfilename;

  friend bool operator==(const LinkNames&, const LinkNames&) = default;
};

// The shared item of that name and owner key, else the owned one, else nullopt.
std::optional<LinkData> get_link_data_by_name_and_rsapub(std::string_view name,
                                                         std::string_view rsa_pub);
// Id of the shared item of that name and owner key, or 0.
std::int64_t get_shared_data_id_by_name_and_rsapub(std::string_view name, std::string_view rsa_pub);
// Version of shared item `shared_data_id`, or 0.
std::int64_t get_shared_data_version(std::int64_t shared_data_id);
// Name of shared item `shared_data_id`, or nullopt.
std::optional<std::string> get_shared_data_name(std::int64_t shared_data_id);
// originalfilename of the owned item of that name and owner key, or nullopt.
std::optional<std::string> get_originalfilename_from_data(std::string_view name,
                                                          std::string_view rsa_pub_key);
// The owned item of that name, or nullopt.
std::optional<OwnedLinkData> get_link_data_by_name(std::string_view name);
// Id of the owned item of that name, or nullopt.
std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name);
// The name of an owned item that equals `name` ignoring ASCII case but is not `name` itself, or
// nullopt: on a file system that ignores case the two would share one item file.
std::optional<std::string> get_owned_name_differing_in_case(std::string_view name);
// Name and original file name of owned item `dataid`; two nullopts when none.
LinkNames get_link_data_by_dataid(std::int64_t dataid);
// iv of owned item `data_id`, or nullopt.
std::optional<std::int64_t> get_nonce_from_dataid(std::int64_t data_id);
// wanted_fingers of owned item `dataid`, or nullopt.
std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid);
// data_version of owned item `data_id`, or nullopt.
std::optional<std::int64_t> get_owned_data_version(std::int64_t data_id);
// A random owned item whose key is neither empty nor NULL, or nullopt.
std::optional<std::int64_t> get_random_local_data_id();
// A random owned item with a key and at least one finger, weighted by its
// number of fingers, or nullopt.
std::optional<std::int64_t> get_random_not_shared_data();
// True when owned item `data_id` has its afar flag set; false when it has no row.
bool get_afar_flag_from_id(std::int64_t data_id);
// The afar flag of the owned item of that name. When there is none, prints
// "#Error: could not get afar flag for data name [<name>]" and answers false.
bool get_afar_flag_from_name(std::string_view data_name);
// "local" for this node's own public key (nothing written); otherwise the
// folder number of `pub_key` as decimal text, allocated on first use in one
// write transaction, so concurrent first uses of a key share one number;
// "error" when the row cannot be read back.
std::string get_folder(std::string_view pub_key);

// Inserts a shared item (version 1, nonce 0). Throws DatabaseError when that
// name and owner key are registered already.
void insert_data_shared(std::string_view name, std::string_view pubkey);
// Sets version and nonce of shared item `shared_data_id`.
void set_shared_data_version(std::int64_t shared_data_id, std::int64_t new_version,
                             std::int64_t new_nonce);
// Sets wanted_fingers of owned item `owned_data_id`.
void set_wanted_fingers(std::int64_t owned_data_id, std::int64_t wanted_fingers);
// Sets data_version of owned item `owned_data_id`.
void set_owned_data_version(std::int64_t owned_data_id, std::int64_t new_version);
// Raises data_version of owned item `owned_data_id` by one, inside one statement.
void set_next_data_version(std::int64_t owned_data_id);
// Deletes the owned item of that name and answers true; false when there is
// none. Its fingers, address records and item file stay.
bool delete_owned_data(std::string_view owned_data_name);
// When the owned item of that name and owner key holds an older address list
// time than `epoch_time`, prints "Update address list for name: <name>" and
// stores the list and the time; otherwise prints "Abort insert, data is stale
// (too old)". When there is no such item, prints "#Error: no owned data named
// [<name>] with that owner key, address list not stored". Comparison and
// update hold the write lock together, so an older list never overwrites a
// newer one that raced it.
void try_update_address_list(std::string_view name, std::string_view pub,
                             std::string_view address_list, std::int64_t epoch_time);
// Sets the afar flag of `data_name`, `data_name`_tr and `data_name`_sub. For
// each that changes, the flag and the version raised by one are committed
// together; setting the value it already has changes nothing. Each name with
// no owned item prints "#Error: could not set afar flag for data name [<name>]".
void set_afar_flag(std::string_view data_name, bool value);

// ---------------------------------------------------------------------------
// Fingers

// A finger that holds an older version than its item, in field order 0 to 4.
struct StaleFinger {
  std::int64_t id = 0;
  std::int64_t nodeid = 0;
  std::int64_t dataid = 0;
  std::int64_t data_version = 0;
  std::int64_t owned_data_version = 0;

  friend bool operator==(const StaleFinger&, const StaleFinger&) = default;
};

// The node and item of a finger.
struct FingerData {
  std::int64_t nodeid = 0;
  std::int64_t dataid = 0;

  friend bool operator==(const FingerData&, const FingerData&) = default;
};

// Records a placement at version 1; a second one of the same pair is a new finger.
void insert_finger(std::int64_t nodeid, std::int64_t dataid);
// The lowest finger id of that node and item, or nullopt.
std::optional<std::int64_t> get_finger_id(std::int64_t nodeid, std::int64_t dataid);
// The finger of item `my_data_id` at node `other_node_id`, or 0; 0 also when
// the node's row no longer exists.
std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id);
// nodeid and dataid of finger `fingerid`, or nullopt.
std::optional<FingerData> get_finger_data(std::int64_t fingerid);
// nodeid of finger `fingerid`, or 0.
std::int64_t get_node_from_finger(std::int64_t fingerid);
// nodeid of finger `fingerid`, or nullopt.
std::optional<std::int64_t> get_fingers_node_id(std::int64_t fingerid);
// data_version of finger `finger_id`, or nullopt.
std::optional<std::int64_t> get_finger_version(std::int64_t finger_id);
// A random finger id, or nullopt when there is no finger.
std::optional<std::int64_t> get_random_finger_id();
// Ids of the item's fingers, ascending; empty without a query for 0 or nullopt.
std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id);
// Item ids of the node's fingers, one per finger, ascending finger id; empty
// without a query for 0 or nullopt.
std::vector<std::int64_t> get_all_data_node_shares(std::optional<std::int64_t> node_id);
// Ids of the item's fingers that hold `version`, ascending.
std::vector<std::int64_t> get_fingers_by_version(std::int64_t data_id, std::int64_t version);
// The highest version any finger of the item holds, 0 without fingers.
std::int64_t get_highest_version(std::int64_t data_id);
// How many fingers of the item hold the highest version among them; 0
// without fingers. One statement.
std::int64_t get_number_of_fingers(std::int64_t data_id);
// Rates a connection to finger `finger_id` (`node_id` is not used). Success:
// connection_tries + 1 and last_connection_unixtime = UTC date-time text.
// Failure: connection_tries + 1, connection_fails + 1. One statement.
void update_finger_quality(std::int64_t node_id, std::int64_t finger_id, bool success);
// Rates an integrity check. Success: data_integrity_tries + 1 and
// last_connection_unixtime = UTC date-time text. Failure: data_integrity_tries
// + 1, data_integrity_fails + 1. One statement.
void update_finger_data_integrity_quality(std::int64_t finger_id, bool success);
// The fingers below their item's version, among at most 10 owned items drawn
// at random: per item in drawn order, its stale fingers ascending.
std::vector<StaleFinger> get_stale_data_fingers();
// Deletes every finger of the owned item of that name after printing "Delete
// fingers pointing on owned data id <id>" and answers true (also when it had
// none); false, silently, when there is no such item.
bool delete_fingers(std::string_view owned_data_name);
// Deletes one finger, silently.
void delete_finger(std::int64_t finger_id);

// ---------------------------------------------------------------------------
// Address records and address lists

// Stores a signed address record of item `dataid` unless `ip` is on the
// exclude list or ip and port are this node's own (refusals are silent).
// `digest` and `encrypted_address` are stored unchanged, text or bytes.
// Throws RegexError (writing nothing) for an invalid exclude pattern.
void add_address(std::int64_t dataid, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, const Value& digest, const Value& encrypted_address);

// The encrypted_address values of the item's records, ascending id.
std::vector<Value> get_encrypted_addresses(std::int64_t dataid);

// The node's own address entry cannot be made: the `ip` or `port` setting or
// the identity key pair is missing. The message names what is missing.
class OwnAddressError : public Error {
 public:
  using Error::Error;
};

// "<ip>:<port>:<own pubkey>" followed by ",<ip>:<port>:<pubkey>" for the node
// of each finger of the item in ascending finger id; a finger whose node row
// is gone adds nothing, a node with two fingers is listed twice. Throws
// OwnAddressError when the own entry cannot be made.
std::string get_address_list(std::optional<std::int64_t> data_id);

// The holders of the item: this node first (left out when `afar`), then the
// node of each finger in ascending finger id; a key met again keeps its place
// and takes the later address. Throws OwnAddressError when the own entry
// cannot be made, also when `afar` leaves it out.
AddressMap get_address_list_as_dict(std::optional<std::int64_t> data_id, bool afar = false);

// ---------------------------------------------------------------------------
// Translation-file type

// The translation-file type of owned item `data_id` (address_translation_file,
// stored as text) as a whole number; 0 is a valid type. When there is no such
// row or the value is NULL or empty, prints "#ERROR trying to get
// get_translation_file_type for inexisting (owned) data id: <data_id>" (no
// blank before the id) and returns nullopt. Throws FormatError when the value
// is not a whole number.
std::optional<std::int64_t> get_translation_file_type(std::int64_t data_id);

// ---------------------------------------------------------------------------
// Storage accounting, the item to offer in a swicharoo, and status listings
//
// The data store is "./data/" in the working directory. A file under it is
// owned when its path text ("./data/" joined with the folders and the name by
// "/") begins with "./data/local", shared otherwise: a folder local2 or a file
// localcopy directly under data/ count as owned too.

// Bytes of the shared files under ./data/, walked top-down. Symbolic links
// (to files or folders) are neither counted nor entered; folders that cannot
// be read are passed over silently. A file that is gone when it is measured
// prints "#Warning: database contains missing file [1]: <path>" and counts 0.
// 0 without a data/ folder.
std::int64_t get_shared_files_size();

// The same walk for the owned files; a file gone when measured prints
// "#Warning: database contains missing file [2]: <path>".
std::int64_t get_owned_files_size();

// Bytes of the item file "data/local/<name>.aes" (working directory) of owned
// item `data_id`. 0 without such an item, silently; 0 after printing
// "#Warning: database contains missing file [3]: data/local/<name>.aes" when
// the file is missing.
std::int64_t get_owned_file_size(std::int64_t data_id);

// An owned item to offer the peer with key `other_rsa_pub_key` for its file of
// `other_file_size` bytes, or 0. Up to 49 independent random draws among all
// owned items; a drawn item is passed over when the peer already holds a
// finger of it, when it has at least as many fingers as it wants (or no wanted
// count), when its item file is missing from the module directory's data/local/,
// or when do_accept_swicharoo, asked without logging, refuses. 0 at once when
// there are no owned items. The shared space and the settings are read at most
// once per search. `other_name` is not used.
std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view other_name);

// One owned item as the listings show it: its stored cells as they are (NULL
// is std::monostate) and `fingers`, the number of its fingers at the highest
// version among them, as get_number_of_fingers counts.
struct OwnedDataListingRow {
  std::int64_t id = 0;
  Value name;
  Value originalfilename;
  Value data_version;
  Value hide_my_address;
  Value wanted_fingers;
  std::int64_t fingers = 0;

  friend bool operator==(const OwnedDataListingRow&, const OwnedDataListingRow&) = default;
};

// Every owned item in id order with its finger count, read by one statement
// (one state of the tables, however many items there are); empty without items.
std::vector<OwnedDataListingRow> get_owned_data_listing();

// The listings below print on the console; a cell whose value is absent in the
// database prints as empty text.

// "Owned data: <count>", then a table with the heading "fingers: version:
// size: afar: name: file:" and one row per owned item in id order: finger
// count/wanted count, version, short readable size of the item file, Yes/No,
// [name], original file name. Every cell is followed by one blank more than
// its column's width minus its length. Missing item files warn (as
// get_owned_file_size does) before the heading.
void flush_owned_data();

// "Number of shared data: <count>   Total size: <long readable size>", after
// any warnings of the walk.
void flush_shared_data();

// The counts of good, new or bad and never connected nodes, an empty line,
// "Good nodes:" and one "Node: address=<ip>:<port> tries/fails: <t>/<f>
// [<rate>% success]" line per good node.
void flush_known_nodes();

// The heading "name id  nodeid  version   tries/fails [%]   <last successful
// finger connection>" and one line "<name> : <id> <nodeid> <version> <t>/<f>
// <pct> <last>" per finger of the owned item `name`; "Unknown data: <name>"
// when there is no such item.
void flush_fingers(std::string_view name);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_H_
