// Every published version of an owned item, kept after the next one: its number, counter start,
// publication time and source size, beside the digest or tree recorded for its counter start.
// data_owned holds the current version only.
//
// Threads: a call that takes a Connection runs on it, so on one thread at a time as a connection is
// used; the calls that take none open their own and may run on several threads at once.
#ifndef KARVELT_STORE_ITEM_VERSION_H_
#define KARVELT_STORE_ITEM_VERSION_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "karvelt/store/item_digest.h"

namespace karvelt::store {

class Connection;

// One version of an owned item. Two numbers may share a counter start: a version brought back
// from a copy of an older one is that very item file under a new number.
struct ItemVersion {
  std::int64_t number = 0;
  std::int64_t iv = 0;
  // Seconds since 1970 (UTC) and the bytes published (the data, without the random prefix);
  // nullopt for a version published before versions were kept.
  std::optional<std::int64_t> published;
  std::optional<std::int64_t> source_size;
  // What its item file is checked against, as for OwnedVersion: neither for a version published
  // before digests.
  std::optional<ItemDigest> digest;
  std::optional<ItemTree> tree;
  bool current = false;

  std::optional<std::int64_t> recorded_length() const;
};

// Creates the table item_version when the database lacks it, in the caller's transaction.
void create_item_version_table(Connection& connection);

// Records the current version of owned item `dataid` (number data_version, counter start iv, as
// data_owned holds them now) as published at `published` with `source_size` bytes, replacing a
// record of the same number. Creates the table when the database lacks it. Runs in the caller's
// transaction, so that the record is committed with the row it describes.
void record_current_version(Connection& connection, std::int64_t dataid, std::int64_t published,
                            std::int64_t source_size);

// Keeps the current version of `dataid` before data_owned moves on to another one: a node of an
// older release has no record of it, which is then made without a time or source size. Nothing
// changes when one exists. In the caller's transaction.
void keep_current_version(Connection& connection, std::int64_t dataid);

// Every version of owned item `dataid`, oldest first, the current one marked: the one recorded
// under data_owned's iv with the highest number. A current version without a record (a node of
// an older release, which gains one with its next publication) is listed from data_owned.
// Empty for an id that data_owned does not hold.
std::vector<ItemVersion> get_item_versions(Connection& connection, std::int64_t dataid);

// When the item file of each owned item's current version was published (seconds since 1970,
// UTC), by data_owned.id: the kept version with the highest number at or below the current one.
// Items without such a record (a node of an older release) are not in it. One statement; empty
// without the table. Stops with status -2 when the node database is missing.
std::map<std::int64_t, std::int64_t> get_publication_times();

// Version `number` of the owned item `name`, or nullopt when the item or that version is unknown.
// Opens its own connection; stops with status -2 when the node database is missing.
std::optional<ItemVersion> get_item_version(std::string_view name, std::int64_t number);

// The current version of the owned item as one to read back from the version `version` of the
// same item: its counter start and records in place of the current ones, data_version its
// number.
OwnedVersion as_owned_version(const OwnedVersion& item, const ItemVersion& version);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_ITEM_VERSION_H_
