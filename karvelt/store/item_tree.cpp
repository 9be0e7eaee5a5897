/*
 * Stores and reads back one row per item version, keyed by item id and counter start. The writer
 * creates the table on demand, while both readers check for it first and answer with nothing when
 * it is absent. The root, length and prefix are read apart from the leaves, so a caller that needs
 * the summary does not load the blob.
 */
#include "karvelt/store/item_tree.h"

#include <variant>

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_internal.h"

namespace karvelt::store {
namespace {

using internal::text_of;

// Keyed as item_digest is, by the version's counter start. The leaves are a blob of 32 bytes per
// piece in a CHAR column: the engine keeps a blob as it is whatever the column's affinity.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS item_tree (dataid INTEGER NOT NULL, iv INTEGER NOT NULL, "
    "root CHAR NOT NULL, length INTEGER NOT NULL, prefix CHAR NOT NULL, leaves CHAR, "
    "PRIMARY KEY (dataid, iv))";

}  // namespace

void create_item_tree_table(Connection& connection) { connection.execute(kCreateTable); }

void record_item_tree(Connection& connection, std::int64_t dataid, std::int64_t iv,
                      const ItemTree& tree, std::span<const std::uint8_t> leaves) {
  create_item_tree_table(connection);
  // The whole row is replaced, so recording the same pair again with empty leaves stores NULL over
  // hashes kept before. Three pieces make a blob of 96 bytes.
  connection.execute(
      "INSERT OR REPLACE INTO item_tree (dataid, iv, root, length, prefix, leaves) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {dataid, iv, tree.root, tree.length, tree.prefix,
       leaves.empty() ? Value(std::monostate{}) : Value(Bytes(leaves.begin(), leaves.end()))});
}

std::optional<ItemTree> get_item_tree(Connection& connection, std::int64_t dataid,
                                      std::int64_t iv) {
  if (!table_exists(connection, "item_tree")) return std::nullopt;
  const std::optional<Row> row =
      connection
          .execute("SELECT root, length, prefix FROM item_tree WHERE dataid = ? AND iv = ?",
                   {dataid, iv})
          .next();
  if (!row) return std::nullopt;
  return ItemTree{text_of((*row)[0]), integer_of((*row)[1]).value_or(0), text_of((*row)[2])};
}

Bytes get_item_tree_leaves(std::int64_t dataid, std::int64_t iv) {
  Connection connection = open_node_database();
  if (!table_exists(connection, "item_tree")) return {};
  const std::optional<Row> row =
      connection.execute("SELECT leaves FROM item_tree WHERE dataid = ? AND iv = ?", {dataid, iv})
          .next();
  if (!row) return {};
  // The cell holds Bytes when hashes were recorded and NULL when they were not; the NULL case
  // falls through to the empty result.
  if (const auto* leaves = std::get_if<Bytes>(&(*row)[0])) return *leaves;
  return {};
}

}  // namespace karvelt::store
