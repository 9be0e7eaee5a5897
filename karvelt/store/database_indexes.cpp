/*
 * Runs a fixed list of CREATE INDEX statements on the caller's connection or on a newly opened
 * node database.
 */
#include "karvelt/store/database_indexes.h"

#include <array>
#include <string_view>

#include "karvelt/store/database_connection.h"

namespace karvelt::store {
namespace {

// Lookups by key and the per-item finger counts would otherwise scan whole tables.
constexpr std::array<std::string_view, 5> kIndexes = {
    "CREATE INDEX IF NOT EXISTS address_dataid ON address (dataid)",
    "CREATE INDEX IF NOT EXISTS finger_dataid_version ON finger (dataid, data_version)",
    "CREATE INDEX IF NOT EXISTS finger_nodeid ON finger (nodeid)",
    "CREATE INDEX IF NOT EXISTS folder_pubkey ON folder (pubkey)",
    "CREATE INDEX IF NOT EXISTS node_pubkey ON node (pubkey)",
};

}  // namespace

void create_indexes(Connection& connection) {
  // execute has already stepped the statement, so its result can be dropped. IF NOT EXISTS
  // compares names only: an existing index keeps its old columns.
  for (const std::string_view statement : kIndexes) connection.execute(statement);
}

void create_missing_indexes() {
  Connection connection = open_node_database();
  // Needs no commit: execute opens no transaction for CREATE INDEX, so each index persists by
  // itself.
  create_indexes(connection);
}

}  // namespace karvelt::store
