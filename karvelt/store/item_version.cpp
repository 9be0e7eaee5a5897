/*
 * Keeps a row for each version number beside data_owned, and on reading completes each row with
 * the digest and tree found under its counter start. A change of version calls
 * keep_current_version while data_owned still holds the old one and record_current_version once it
 * holds the new one, since both copy the number and counter start from that table. Reading
 * compares the kept rows with data_owned to mark the current version, and adds that version from
 * data_owned when no kept row has its counter start.
 */
#include "karvelt/store/item_version.h"

#include <algorithm>
#include <string_view>

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"

namespace karvelt::store {
namespace {

// Keyed by the number, not by the counter start as the digests are: a version brought back from
// a copy of an older one is that older item file again, under a number of its own.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS item_version (dataid INTEGER NOT NULL, "
    "data_version INTEGER NOT NULL, iv INTEGER NOT NULL, published INTEGER, source_size INTEGER, "
    "PRIMARY KEY (dataid, data_version))";

// A version with the digest or tree recorded for its counter start.
ItemVersion with_records(Connection& connection, std::int64_t dataid, std::int64_t number,
                         std::int64_t iv, std::optional<std::int64_t> published,
                         std::optional<std::int64_t> source_size) {
  ItemVersion version;
  version.number = number;
  version.iv = iv;
  version.published = published;
  version.source_size = source_size;
  if (std::optional<RecordedDigest> digest = get_item_digest(connection, dataid, version.iv)) {
    version.digest = std::move(digest->digest);
  }
  // Both lookups go by counter start, so two numbers that share one get the same digest and tree.
  version.tree = get_item_tree(connection, dataid, version.iv);
  return version;
}

}  // namespace

std::optional<std::int64_t> ItemVersion::recorded_length() const {
  // The tree's length is preferred when a version has both records; with neither, the length is
  // unknown rather than 0.
  if (tree) return tree->length;
  if (digest) return digest->length;
  return std::nullopt;
}

void create_item_version_table(Connection& connection) { connection.execute(kCreateTable); }

void record_current_version(Connection& connection, std::int64_t dataid, std::int64_t published,
                            std::int64_t source_size) {
  create_item_version_table(connection);
  // The SELECT supplies the number and counter start, so an id that data_owned lacks inserts no
  // row. The time and size are bound before the id because their placeholders come first in the
  // statement.
  connection.execute(
      "INSERT OR REPLACE INTO item_version (dataid, data_version, iv, published, source_size) "
      "SELECT id, data_version, iv, ?, ? FROM data_owned WHERE id = ?",
      {published, source_size, dataid});
}

void keep_current_version(Connection& connection, std::int64_t dataid) {
  create_item_version_table(connection);
  // Either match stops the insert: the same number would break the primary key, and the same
  // counter start means that item file is already on record. With version 5 from counter start
  // 900, a row for (5, 900) or for (3, 900) leaves the table as it is.
  connection.execute(
      "INSERT INTO item_version (dataid, data_version, iv) SELECT d.id, d.data_version, d.iv "
      "FROM data_owned d WHERE d.id = ? AND NOT EXISTS (SELECT 1 FROM item_version v "
      "WHERE v.dataid = d.id AND (v.iv = d.iv OR v.data_version = d.data_version))",
      {dataid});
}

std::vector<ItemVersion> get_item_versions(Connection& connection, std::int64_t dataid) {
  const std::optional<Row> owned =
      connection.execute("SELECT iv, data_version FROM data_owned WHERE id = ?", {dataid}).next();
  if (!owned) return {};
  const std::int64_t current_iv = integer_of((*owned)[0]).value_or(0);
  std::vector<ItemVersion> versions;
  if (table_exists(connection, "item_version")) {
    Statement rows = connection.execute(
        "SELECT data_version, iv, published, source_size FROM item_version WHERE dataid = ? "
        "ORDER BY data_version",
        {dataid});
    while (const std::optional<Row> row = rows.next()) {
      versions.push_back(with_records(connection, dataid, integer_of((*row)[0]).value_or(0),
                                      integer_of((*row)[1]).value_or(0), integer_of((*row)[2]),
                                      integer_of((*row)[3])));
    }
  }
  // The rows are in ascending order of number, so the search from the back finds the highest
  // number with the current counter start. With versions 1, 2 and 3 from counter starts 100, 500
  // and 100 and the current one at 100, version 3 is marked and version 1 is not.
  const auto current = std::find_if(versions.rbegin(), versions.rend(),
                                    [&](const auto& version) { return version.iv == current_iv; });
  if (current != versions.rend()) {
    current->current = true;
    return versions;
  }
  ItemVersion listed = with_records(connection, dataid, integer_of((*owned)[1]).value_or(0),
                                    current_iv, std::nullopt, std::nullopt);
  listed.current = true;
  versions.push_back(std::move(listed));
  // The version taken from data_owned was appended last, whatever its number, so the order has to
  // be restored: 1, 4 and an added 3 become 1, 3, 4.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const auto& a, const auto& b) { return a.number < b.number; });
  return versions;
}

std::map<std::int64_t, std::int64_t> get_publication_times() {
  Connection connection = open_node_database();
  std::map<std::int64_t, std::int64_t> times;
  if (!table_exists(connection, "item_version")) return times;
  // The inner query picks the row first and reads its time afterwards. With rows 2 (time 1000) and
  // 4 (no time) and current version 5, row 4 is picked and the item is left out; the time of
  // version 2 is not used in its place.
  Statement rows = connection.execute(
      "SELECT d.id, (SELECT v.published FROM item_version v WHERE v.dataid = d.id "
      "AND v.data_version <= d.data_version ORDER BY v.data_version DESC LIMIT 1) "
      "FROM data_owned d");
  while (const std::optional<Row> row = rows.next()) {
    const std::optional<std::int64_t> id = integer_of((*row)[0]);
    const std::optional<std::int64_t> published = integer_of((*row)[1]);
    if (id && published) times[*id] = *published;
  }
  return times;
}

std::optional<ItemVersion> get_item_version(std::string_view name, std::int64_t number) {
  const std::optional<OwnedVersion> item = get_owned_version(name);
  if (!item) return std::nullopt;
  Connection connection = open_node_database();
  for (ItemVersion& version : get_item_versions(connection, item->id)) {
    if (version.number == number) return std::move(version);
  }
  return std::nullopt;
}

OwnedVersion as_owned_version(const OwnedVersion& item, const ItemVersion& version) {
  // Starting from a copy keeps the fields that belong to the item itself. The digest and tree are
  // assigned even when the version has none, so that an older file is not checked against the
  // current version's records.
  OwnedVersion read = item;
  read.iv = version.iv;
  read.data_version = version.number;
  read.digest = version.digest;
  read.tree = version.tree;
  return read;
}

}  // namespace karvelt::store
