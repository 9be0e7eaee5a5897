// The whole rows of a node's own tables, as a copy of the node (a recovery bundle) carries them:
// read on the caller's connection, so that one transaction sees one state, and added in the
// caller's transaction. Each table's columns are listed here once, in the order the rows hold
// them (docs/recovery_bundle.md). Statements the engine rejects throw DatabaseError.
#ifndef KARVELT_STORE_DATABASE_QUERY_NODE_ROWS_INTERNAL_H_
#define KARVELT_STORE_DATABASE_QUERY_NODE_ROWS_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"

namespace karvelt::store::internal {

using Columns = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 2> kSettingColumns = {"name", "value"};
inline constexpr std::array<std::string_view, 10> kNodeColumns = {"id",
                                                                  "ip",
                                                                  "port",
                                                                  "pubkey",
                                                                  "connection_tries",
                                                                  "connection_fails",
                                                                  "last_connection_unixtime",
                                                                  "our_ip",
                                                                  "our_port",
                                                                  "rem"};
inline constexpr std::array<std::string_view, 13> kItemColumns = {"id",
                                                                  "name",
                                                                  "address_translation_file",
                                                                  "originalfilename",
                                                                  "key",
                                                                  "iv",
                                                                  "next_safe_iv",
                                                                  "pubkey",
                                                                  "data_version",
                                                                  "hide_my_address",
                                                                  "wanted_fingers",
                                                                  "address_list",
                                                                  "address_list_epoc_time"};
inline constexpr std::array<std::string_view, 4> kDigestColumns = {"dataid", "iv", "sha256",
                                                                   "length"};
// The tree of a version as a bundle carries it: without the hashes of its pieces, which a node
// can check a file without (by the root), and which would make a bundle grow with the data.
inline constexpr std::array<std::string_view, 5> kTreeColumns = {"dataid", "iv", "root", "length",
                                                                 "prefix"};
// A version kept of an owned item (item_version), by which its number and counter start go
// together.
inline constexpr std::array<std::string_view, 5> kVersionColumns = {"dataid", "data_version", "iv",
                                                                    "published", "source_size"};
inline constexpr std::array<std::string_view, 9> kFingerColumns = {"id",
                                                                   "nodeid",
                                                                   "dataid",
                                                                   "data_version",
                                                                   "connection_tries",
                                                                   "connection_fails",
                                                                   "data_integrity_tries",
                                                                   "data_integrity_fails",
                                                                   "last_connection_unixtime"};
// The source path each owned item was last published from (item_source).
inline constexpr std::array<std::string_view, 2> kSourceColumns = {"dataid", "path"};

// Where `column` sits in `columns`; a column that is not there stops the compilation.
consteval std::size_t column_index(Columns columns, std::string_view column) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == column) return i;
  }
  throw "no such column";
}

// The newest identity key pair (highest id), or nullopt when there is none or its keys are not
// texts.
std::optional<HexKeyPair> newest_key_pair(Connection& connection);
// The public-key cell of the newest identity key pair as stored, or nullopt when there is none.
std::optional<Value> newest_public_key(Connection& connection);
// Stores the pair unchanged as a new identity row.
void add_key_pair(Connection& connection, std::string_view privkey, std::string_view pubkey);
// The rows of configuration_int (kInteger) or configuration_string, in stored order.
std::vector<Row> setting_rows(Connection& connection, SettingKind kind);
// The rows of node and of data_owned, by id.
std::vector<Row> node_rows(Connection& connection);
std::vector<Row> item_rows(Connection& connection);
// The digests of owned items, by item and counter start; none without the table item_digest.
std::vector<Row> digest_rows(Connection& connection);
// The trees of owned items (kTreeColumns), by item and counter start; none without the table.
std::vector<Row> tree_rows(Connection& connection);
// The versions kept of owned items (kVersionColumns); none without the table item_version.
std::vector<Row> version_rows(Connection& connection);
// The fingers whose item and node rows exist (only those tell where a copy is), by id.
std::vector<Row> finger_rows(Connection& connection);
// The sources of owned items (kSourceColumns), by item; none without the table item_source.
std::vector<Row> source_rows(Connection& connection);

// The key cell of each owned item, by the item's name (items whose name is no text left out).
std::map<std::string, Value> item_keys_by_name(Connection& connection);
// The id of each owned item, by the item's name.
std::map<std::string, std::int64_t> item_ids_by_name(Connection& connection);
// The lowest id of a node with the public key `pubkey`, or nullopt.
std::optional<std::int64_t> node_id_by_pubkey(Connection& connection, const Value& pubkey);

// Makes `rows` the whole table of settings of `kind`.
void replace_setting_rows(Connection& connection, SettingKind kind, const std::vector<Row>& rows);
// Adds `row` (kNodeColumns) as a node under a new id, which it returns.
std::int64_t add_node_row(Connection& connection, const Row& row);
// Add `rows` in their order, each under a new id (their own id is passed over).
void add_item_rows(Connection& connection, const std::vector<Row>& rows);
void add_finger_rows(Connection& connection, const std::vector<Row>& rows);
// Records `rows`, replacing a digest recorded before for the same item and counter start.
// Creates the table item_digest when the database lacks it.
void put_digest_rows(Connection& connection, const std::vector<Row>& rows);
// Records `rows` (kTreeColumns) in item_tree the same way, without piece hashes.
void put_tree_rows(Connection& connection, const std::vector<Row>& rows);
// Records `rows` (kSourceColumns) in item_source, replacing the source recorded for the same
// item. Creates the table when the database lacks it.
void put_source_rows(Connection& connection, const std::vector<Row>& rows);

// Records `rows` (kVersionColumns) in item_version, replacing a record of the same number.
void put_version_rows(Connection& connection, const std::vector<Row>& rows);

}  // namespace karvelt::store::internal

#endif  // KARVELT_STORE_DATABASE_QUERY_NODE_ROWS_INTERNAL_H_
