// The one rule by which a database cell becomes an integer.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_STORE_DATABASE_CELL_H_
#define KARVELT_STORE_DATABASE_CELL_H_

#include <cstdint>
#include <optional>

#include "karvelt/store/database_connection.h"

namespace karvelt::store {

// The whole part of `number` (cut toward zero), or nullopt when it has no 64-bit value: NaN, an
// infinity, or a size at or beyond 2^63 (-2^63 itself is a value).
std::optional<std::int64_t> whole_part(double number);

// The integer a cell holds: an integer as it is, a real cut toward zero; nullopt for NULL, a
// text and a blob (the engine's affinity already made every integer-looking text an integer).
// Throws DatabaseError (a type mismatch) naming the value for a real with no 64-bit whole part.
std::optional<std::int64_t> integer_of(const Value& value);
// As above, and nullopt where there is no cell (no row).
std::optional<std::int64_t> integer_of(const std::optional<Value>& value);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_CELL_H_
