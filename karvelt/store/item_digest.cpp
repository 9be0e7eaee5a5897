/*
 * Records the digest of an item file per (dataid, iv) and reads owned items together with the
 * digest and tree of their current version. Since a database may lack either table or the prefix
 * column, each query is assembled after looking at the schema, with NULL standing in for what is
 * absent. Column positions therefore stay fixed and rows can be decoded by index. Writing creates
 * or extends the digest table first; reading leaves the schema as it is.
 */
#include "karvelt/store/item_digest.h"

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_internal.h"

namespace karvelt::store {
namespace {

using internal::optional_text_of;
using internal::text_of;

// Keyed by the version's counter start, not by data_version: the afar flag and the version
// setters raise data_version without writing a new item file.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS item_digest (dataid INTEGER NOT NULL, iv INTEGER NOT NULL, "
    "sha256 CHAR NOT NULL, length INTEGER NOT NULL, prefix CHAR, PRIMARY KEY (dataid, iv))";

// These seven columns are indexes 0 to 6 in version_of; adding or moving one here shifts those
// that record_columns appends.
constexpr std::string_view kVersionColumns =
    "SELECT d.id, d.name, d.originalfilename, d.key, d.iv, d.next_safe_iv, d.data_version";

// The columns of the digest and of the tree of each version, or NULLs where a table is missing:
// a node folder of an older release has neither table, or only item_digest.
std::string record_columns(Connection& connection) {
  std::string query(kVersionColumns);
  const bool digests = table_exists(connection, "item_digest");
  const bool trees = table_exists(connection, "item_tree");
  // Both branches append equally many columns: the digest is at 7 and 8, the tree at 9 to 11,
  // whichever tables exist.
  query += digests ? ", g.sha256, g.length" : ", NULL, NULL";
  query += trees ? ", t.root, t.length, t.prefix FROM data_owned d "
                 : ", NULL, NULL, NULL FROM data_owned d ";
  // LEFT JOIN keeps an item that has no record for its current iv, and matching on d.iv leaves out
  // the records of its earlier versions. Each piece ends in a space because the next join or the
  // caller's clause follows directly.
  if (digests) query += "LEFT JOIN item_digest g ON g.dataid = d.id AND g.iv = d.iv ";
  if (trees) query += "LEFT JOIN item_tree t ON t.dataid = d.id AND t.iv = d.iv ";
  return query;
}

OwnedVersion version_of(const Row& row) {
  OwnedVersion version{integer_of(row[0]).value_or(0),
                       text_of(row[1]),
                       optional_text_of(row[2]),
                       optional_text_of(row[3]),
                       integer_of(row[4]).value_or(0),
                       integer_of(row[5]).value_or(0),
                       integer_of(row[6]).value_or(0),
                       std::nullopt,
                       std::nullopt};
  const std::optional<std::string> sha256 = optional_text_of(row[7]);
  const std::optional<std::int64_t> length = integer_of(row[8]);
  // A digest needs both cells: NULLs from a missing table or an unmatched join leave it nullopt.
  if (sha256 && length) version.digest = ItemDigest{*sha256, *length};
  const std::optional<std::string> root = optional_text_of(row[9]);
  const std::optional<std::int64_t> tree_length = integer_of(row[10]);
  if (root && tree_length) version.tree = ItemTree{*root, *tree_length, text_of(row[11])};
  return version;
}

// The owned versions that `where` selects, joined with their records.
std::vector<OwnedVersion> owned_versions(std::string_view where, const Params& params) {
  Connection connection = open_node_database();
  // `where` becomes part of the statement's text, so values belong in `params`, as the name in
  // get_owned_version does.
  const std::string query = record_columns(connection) + std::string(where);
  std::vector<OwnedVersion> versions;
  Statement rows = connection.execute(query, params);
  while (const std::optional<Row> row = rows.next()) versions.push_back(version_of(*row));
  return versions;
}

bool has_prefix_column(Connection& connection) {
  return connection.execute("SELECT 1 FROM pragma_table_info('item_digest') WHERE name = 'prefix'")
      .next()
      .has_value();
}

}  // namespace

void create_item_digest_table(Connection& connection) {
  // IF NOT EXISTS leaves an existing table untouched, even one with fewer columns, hence the
  // separate look for prefix. Adding a column that is already there would be an error.
  connection.execute(kCreateTable);
  // A table made before the prefix was recorded gains the column; its rows keep none, and the
  // unchanged test hashes their files as before.
  if (!has_prefix_column(connection)) {
    connection.execute("ALTER TABLE item_digest ADD COLUMN prefix CHAR");
  }
}

void record_item_digest(Connection& connection, std::int64_t dataid, std::int64_t iv,
                        const ItemDigest& digest, const std::optional<std::string>& prefix) {
  create_item_digest_table(connection);
  // REPLACE swaps the whole row, so recording a pair again without a prefix also drops the prefix
  // stored earlier.
  connection.execute(
      "INSERT OR REPLACE INTO item_digest (dataid, iv, sha256, length, prefix) "
      "VALUES (?, ?, ?, ?, ?)",
      {dataid, iv, digest.sha256, digest.length,
       prefix ? Value(*prefix) : Value(std::monostate{})});
}

std::optional<RecordedDigest> get_item_digest(Connection& connection, std::int64_t dataid,
                                              std::int64_t iv) {
  if (!table_exists(connection, "item_digest")) return std::nullopt;
  // A read does not add the column, so for an older table the literal NULL takes its place and the
  // prefix comes back as nullopt.
  const std::string prefix = has_prefix_column(connection) ? "prefix" : "NULL";
  const std::optional<Row> row = connection
                                     .execute("SELECT sha256, length, " + prefix +
                                                  " FROM item_digest WHERE dataid = ? AND iv = ?",
                                              {dataid, iv})
                                     .next();
  if (!row) return std::nullopt;
  return RecordedDigest{ItemDigest{text_of((*row)[0]), integer_of((*row)[1]).value_or(0)},
                        optional_text_of((*row)[2])};
}

// The tree's length wins when both records exist.
std::optional<std::int64_t> OwnedVersion::recorded_length() const {
  if (tree) return tree->length;
  if (digest) return digest->length;
  return std::nullopt;
}

std::optional<OwnedVersion> get_owned_version(std::string_view name) {
  std::vector<OwnedVersion> versions = owned_versions("WHERE d.name = ?", {std::string(name)});
  if (versions.empty()) return std::nullopt;
  // The name column is UNIQUE, so the result holds at most one version.
  return std::move(versions.front());
}

std::vector<OwnedVersion> get_owned_versions() { return owned_versions("ORDER BY d.id", {}); }

}  // namespace karvelt::store
