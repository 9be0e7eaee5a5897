// Where copies live between nodes: the rows of the copies this node holds for other owners, the
// folders those copies go to, and the fingers that record where this node's own items are held.
//
// Threads: a call that takes a Connection runs on it, so on one thread at a time as a connection is
// used; the calls that take none open their own and may run on several threads at once.
#ifndef KARVELT_STORE_PLACEMENT_H_
#define KARVELT_STORE_PLACEMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace karvelt::store {

class Connection;

// The data_shared row of a copy held for another node.
struct SharedCopy {
  std::int64_t id = 0;
  std::int64_t data_version = 0;
  std::int64_t iv = 0;

  friend bool operator==(const SharedCopy&, const SharedCopy&) = default;
};

// The row of the copy of `name` held for the owner `owner_key`, or nullopt.
std::optional<SharedCopy> get_shared_copy(std::string_view name, std::string_view owner_key);

// The name of a copy held for `owner_key` that equals `name` ignoring ASCII case but is not `name`
// itself, or nullopt: on a file system that ignores case the two would share one file.
std::optional<std::string> get_shared_name_differing_in_case(std::string_view name,
                                                             std::string_view owner_key);

// How many copies this node holds (data_shared rows): in all, and for one owner.
struct SharedCopyCounts {
  std::int64_t all = 0;
  std::int64_t owner = 0;
};

// The counts of held copies, the owner being `owner_key`; one statement.
SharedCopyCounts count_shared_copies(std::string_view owner_key);

// Records that version `version`, encrypted from counter start `iv`, of the owner's item `name`
// is held: inserts the data_shared row with both values, or sets them in the existing row, in one
// write transaction. False, with nothing written, when the row already holds `version` or a
// newer one: a peer never rolls a held copy back.
bool record_shared_copy(std::string_view name, std::string_view owner_key, std::int64_t version,
                        std::int64_t iv);

// Deletes the row of the copy of `name` held for `owner_key`; false when there was none.
bool delete_shared_copy(std::string_view name, std::string_view owner_key);

// The folder number of `owner_key` when one was ever given (get_folder gives them), without
// giving one; nullopt for a key without a folder row.
std::optional<std::int64_t> find_folder(std::string_view owner_key);

// The folder number of `owner_key` when a copy of `name` is held for it (its data_shared row
// exists), or nullopt; one statement on `connection`, which a holder answering many challenges
// in a row keeps open.
std::optional<std::int64_t> find_held_copy_folder(Connection& connection, std::string_view name,
                                                  std::string_view owner_key);

// Where the copy of `name` held for `owner_key` lies and which version it holds.
struct HeldCopyPlace {
  std::int64_t folder = 0;
  std::int64_t data_version = 0;
};

// find_held_copy_folder with the version the copy's row records, in one statement.
std::optional<HeldCopyPlace> find_held_copy(Connection& connection, std::string_view name,
                                            std::string_view owner_key);

// The key whose folder is `folderid`, or nullopt when no row has that number.
std::optional<std::string> get_folder_owner(std::int64_t folderid);

// Records that node `nodeid` holds version `version` of owned item `dataid`: the first finger of
// that pair (lowest id) is raised to `version` when it holds an older one, and a new finger
// holding `version` is inserted when the pair has none. One write transaction. The finger's id.
std::int64_t record_finger_version(std::int64_t nodeid, std::int64_t dataid, std::int64_t version);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_PLACEMENT_H_
