// Cell conversions to text and tests shared by the registry sources of database_query.
#ifndef KARVELT_STORE_DATABASE_QUERY_INTERNAL_H_
#define KARVELT_STORE_DATABASE_QUERY_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_nodes.h"

namespace karvelt::store::internal {

// A text cell; nullopt for NULL. Numbers come back as their text.
std::optional<std::string> optional_text_of(const Value& value);
// A text cell, NULL read as the empty text.
std::string text_of(const Value& value);

// The first column of every row, as integers (rows without one are skipped).
std::vector<std::int64_t> integer_column(const std::vector<Row>& rows);

// The public-key text of this node's identity key pair, or nullopt without one.
std::optional<std::string> own_public_key();

// True when an address must not be registered: its ip is on the exclude list
// or ip and port are this node's own. Throws RegexError for a bad pattern.
bool is_refused_address(std::string_view ip, const Port& port);

// A subquery for the highest version any finger of the item `item_id` holds; 0 without fingers,
// so versions at or below 0 never win. `item_id` is a column of the statement or "?".
std::string highest_finger_version_sql(std::string_view item_id);

// A subquery for the number of the item's fingers at that highest version (get_number_of_fingers);
// `item_id` as above, written twice, so "?" takes the item's id twice.
std::string fingers_at_highest_version_sql(std::string_view item_id);

}  // namespace karvelt::store::internal

#endif  // KARVELT_STORE_DATABASE_QUERY_INTERNAL_H_
