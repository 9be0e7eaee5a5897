/*
 * Keeps one source path per owned item, replaced whenever it is set again. Reading tells a missing
 * table from a missing row only to avoid a rejected statement; both give nullopt.
 */
#include "karvelt/store/item_source.h"

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"

namespace karvelt::store {
namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS item_source (dataid INTEGER NOT NULL PRIMARY KEY, "
    "path CHAR NOT NULL)";

}  // namespace

void create_item_source_table(Connection& connection) { connection.execute(kCreateTable); }

std::optional<std::string> get_item_source(std::int64_t dataid) {
  // The schema is asked first because selecting from a table that does not exist fails.
  if (!query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'item_source'")) {
    return std::nullopt;
  }
  const std::optional<Value> path =
      query_one("SELECT path FROM item_source WHERE dataid = ?", {dataid});
  if (!path) return std::nullopt;
  // A path is text; anything else in the cell is no record a publication made.
  if (const auto* text = std::get_if<std::string>(&*path)) return *text;
  return std::nullopt;
}

void set_item_source(std::int64_t dataid, std::string_view path) {
  // Must come before the insert, which needs the table even in a database created without it.
  update(kCreateTable);
  update("INSERT OR REPLACE INTO item_source (dataid, path) VALUES (?, ?)",
         {dataid, std::string(path)});
}

}  // namespace karvelt::store
