// The source path each owned item was last published from. data_owned keeps only the file name,
// so that a file or folder of the same name elsewhere would otherwise replace the item unseen.
//
// Threads: each call opens its own connection and may run on several threads at once.
#ifndef KARVELT_STORE_ITEM_SOURCE_H_
#define KARVELT_STORE_ITEM_SOURCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace karvelt::store {

class Connection;

// Creates the table item_source when the database lacks it, in the caller's transaction.
void create_item_source_table(Connection& connection);

// The source path recorded for owned item `dataid`, or nullopt when none is: an item published
// before sources were recorded (the table item_source is then missing or has no row for it).
std::optional<std::string> get_item_source(std::int64_t dataid);

// Records `path` as the source of owned item `dataid`, replacing the one recorded before, and
// commits. Creates the table item_source when the database lacks it.
void set_item_source(std::int64_t dataid, std::string_view path);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_ITEM_SOURCE_H_
