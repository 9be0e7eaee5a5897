// The translation-file type of an owned item.
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_DATABASE_QUERY_TRANSLATION_H_
#define KARVELT_STORE_DATABASE_QUERY_TRANSLATION_H_

#include <cstdint>
#include <optional>

namespace karvelt::store {

// The translation-file type of owned item `data_id` (address_translation_file,
// stored as text) as a whole number; 0 is a valid type. When there is no such
// row or the value is NULL or empty, prints "#ERROR trying to get
// get_translation_file_type for inexisting (owned) data id: <data_id>" (no
// blank before the id) and returns nullopt. Throws FormatError when the value
// is not a whole number.
std::optional<std::int64_t> get_translation_file_type(std::int64_t data_id);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_TRANSLATION_H_
