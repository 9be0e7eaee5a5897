// The recorded SHA-256 and length of each version's item file, by which a copy of the item
// file, local or held by a peer, is told from a damaged one.
//
// Threads: a call that takes a Connection runs on it, so on one thread at a time as a connection is
// used; the calls that take none open their own and may run on several threads at once.
#ifndef KARVELT_STORE_ITEM_DIGEST_H_
#define KARVELT_STORE_ITEM_DIGEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/store/item_tree.h"

namespace karvelt::store {

class Connection;

// The SHA-256 of a whole item file (the ciphertext, random prefix included), as 64 lowercase
// hex digits, and its length in bytes.
struct ItemDigest {
  std::string sha256;
  std::int64_t length = 0;

  friend bool operator==(const ItemDigest&, const ItemDigest&) = default;
};

// A version's recorded digest with the first bytes of its item file (the random prefix as
// ciphertext, 16 lowercase hex digits). With both, a copy that deciphers to the expected data
// is known whole without hashing it: the prefix covers what deciphering cannot prove and the
// length the file's end. The prefix is nullopt for a version recorded without it.
struct RecordedDigest {
  ItemDigest digest;
  std::optional<std::string> prefix;
};

// The current version of an owned item with what reading it back needs.
struct OwnedVersion {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> originalfilename;
  std::optional<std::string> key;
  std::int64_t iv = 0;
  std::int64_t next_safe_iv = 0;
  std::int64_t data_version = 0;
  // What its item file is checked against: the tree of a version written since item files have
  // one, else the digest of one recorded before; neither for a version published before digests.
  std::optional<ItemDigest> digest;
  std::optional<ItemTree> tree;

  // The item file's length as recorded with either; nullopt with neither.
  std::optional<std::int64_t> recorded_length() const;
};

// Creates the table item_digest when the database lacks it, and its column prefix when an
// older table lacks that, in the caller's transaction.
void create_item_digest_table(Connection& connection);

// Records the digest (and the item file's prefix, when given) of the version of owned item
// `dataid` encrypted from counter start `iv`, replacing one recorded before for the same pair.
// Creates the table item_digest when the database lacks it. Runs in the caller's transaction,
// so that the digest is committed together with the row it belongs to.
void record_item_digest(Connection& connection, std::int64_t dataid, std::int64_t iv,
                        const ItemDigest& digest, const std::optional<std::string>& prefix);

// What is recorded for the version of `dataid` encrypted from `iv`, or nullopt.
std::optional<RecordedDigest> get_item_digest(Connection& connection, std::int64_t dataid,
                                              std::int64_t iv);

// The current version of the owned item `name` with its digest; nullopt when there is no such
// item. Stops with status -2 when the node database is missing.
std::optional<OwnedVersion> get_owned_version(std::string_view name);

// The current version of every owned item, in id order, with one statement.
std::vector<OwnedVersion> get_owned_versions();

}  // namespace karvelt::store

#endif  // KARVELT_STORE_ITEM_DIGEST_H_
