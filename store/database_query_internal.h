// Cell conversions and tests shared by the registry sources of database_query.
#ifndef KARVELT_STORE_DATABASE_QUERY_INTERNAL_H_
#define KARVELT_STORE_DATABASE_QUERY_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database_connection.h"
#include "store/database_query_nodes.h"

namespace karvelt::store::internal {

// An integer cell (a real one cut toward zero); nullopt for NULL, text and blobs.
std::optional<std::int64_t> integer_of(const Value& value);
std::optional<std::int64_t> integer_of(const std::optional<Value>& value);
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

}  // namespace karvelt::store::internal

#endif  // KARVELT_STORE_DATABASE_QUERY_INTERNAL_H_
