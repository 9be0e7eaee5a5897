// The recorded hash tree of each version's item file written since item files have one: its root,
// length and first bytes, and the hash of every piece, by which a copy is checked piece by piece.
//
// Threads: a call that takes a Connection runs on it, so on one thread at a time as a connection is
// used; the calls that take none open their own and may run on several threads at once.
#ifndef KARVELT_STORE_ITEM_TREE_H_
#define KARVELT_STORE_ITEM_TREE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "karvelt/util/bytes.h"

namespace karvelt::store {

class Connection;

// A version's tree as recorded: its root as 64 lowercase hex digits, the item file's length in
// bytes and its first 8 bytes (the random prefix as ciphertext) as 16 lowercase hex digits.
struct ItemTree {
  std::string root;
  std::int64_t length = 0;
  std::string prefix;

  friend bool operator==(const ItemTree&, const ItemTree&) = default;
};

// Creates the table item_tree when the database lacks it, in the caller's transaction.
void create_item_tree_table(Connection& connection);

// Records the tree of the version of owned item `dataid` encrypted from counter start `iv`, with
// `leaves`, the 32-byte hashes of its pieces in file order (empty when they are not known),
// replacing one recorded before for the same pair. Creates the table when the database lacks it.
// Runs in the caller's transaction, so that the tree is committed with the row it belongs to.
void record_item_tree(Connection& connection, std::int64_t dataid, std::int64_t iv,
                      const ItemTree& tree, std::span<const std::uint8_t> leaves);

// The tree recorded for the version of `dataid` encrypted from `iv`, or nullopt (a version
// written before trees, or a database without the table).
std::optional<ItemTree> get_item_tree(Connection& connection, std::int64_t dataid, std::int64_t iv);

// The piece hashes recorded with that tree, 32 bytes each; empty when none are (no tree, or a
// tree that came without them). Opens its own connection.
Bytes get_item_tree_leaves(std::int64_t dataid, std::int64_t iv);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_ITEM_TREE_H_
