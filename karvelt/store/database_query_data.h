// The records of owned and shared data items: names, versions, nonces, wanted
// finger counts, afar flags, address lists and the folders of shared items.
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_DATABASE_QUERY_DATA_H_
#define KARVELT_STORE_DATABASE_QUERY_DATA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace karvelt::store {

// name, data_version and iv of a shared or owned item.
struct LinkData {
  std::string name;
  std::int64_t data_version = 0;
  std::int64_t iv = 0;

  friend bool operator==(const LinkData&, const LinkData&) = default;
};

// An owned item's name, original file name, AES key text and nonce, as stored.
struct OwnedLinkData {
  std::string name;
  std::optional<std::string> originalfilename;
  std::optional<std::string> key;
  std::int64_t iv = 0;

  friend bool operator==(const OwnedLinkData&, const OwnedLinkData&) = default;
};

// An owned item's name and original file name; both nullopt when there is no row.
struct LinkNames {
  std::optional<std::string> name;
  std::optional<std::string> originalfilename;

  friend bool operator==(const LinkNames&, const LinkNames&) = default;
};

// What an update of an owned item's row did; its console lines say the same in words.
enum class RowUpdate {
  kUpdated,    // the row changed
  kUnchanged,  // the row held that value already: nothing written
  kStale,      // the row holds newer content than the update: nothing written
  kNoItem,     // there is no such owned item: nothing written
};

// What set_afar_flag did to the item and to its two registry companions.
struct AfarFlagUpdate {
  RowUpdate item = RowUpdate::kNoItem;
  RowUpdate translation_item = RowUpdate::kNoItem;
  RowUpdate substitution_item = RowUpdate::kNoItem;

  friend bool operator==(const AfarFlagUpdate&, const AfarFlagUpdate&) = default;
};

// The shared item of that name and owner key, else the owned one, else nullopt.
std::optional<LinkData> get_link_data_by_name_and_rsapub(std::string_view name,
                                                         std::string_view rsa_pub);
// Id of the shared item of that name and owner key, or 0.
std::int64_t get_shared_data_id_by_name_and_rsapub(std::string_view name, std::string_view rsa_pub);
// Version of shared item `shared_data_id`, or 0.
std::int64_t get_shared_data_version(std::int64_t shared_data_id);
// Name of shared item `shared_data_id`, or nullopt.
std::optional<std::string> get_shared_data_name(std::int64_t shared_data_id);
// originalfilename of the owned item of that name and owner key, or nullopt.
std::optional<std::string> get_originalfilename_from_data(std::string_view name,
                                                          std::string_view rsa_pub_key);
// The owned item of that name, or nullopt.
std::optional<OwnedLinkData> get_link_data_by_name(std::string_view name);
// Id of the owned item of that name, or nullopt.
std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name);
// The name of an owned item that equals `name` ignoring ASCII case but is not `name` itself, or
// nullopt: on a file system that ignores case the two would share one item file.
std::optional<std::string> get_owned_name_differing_in_case(std::string_view name);
// Name and original file name of owned item `dataid`; two nullopts when none.
LinkNames get_link_data_by_dataid(std::int64_t dataid);
// iv of owned item `data_id`, or nullopt.
std::optional<std::int64_t> get_nonce_from_dataid(std::int64_t data_id);
// wanted_fingers of owned item `dataid`, or nullopt.
std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid);
// data_version of owned item `data_id`, or nullopt.
std::optional<std::int64_t> get_owned_data_version(std::int64_t data_id);
// A random owned item whose key is neither empty nor NULL, or nullopt.
std::optional<std::int64_t> get_random_local_data_id();
// A random owned item with a key and at least one finger, weighted by its
// number of fingers, or nullopt.
std::optional<std::int64_t> get_random_not_shared_data();
// True when owned item `data_id` has its afar flag set; false when it has no row.
bool get_afar_flag_from_id(std::int64_t data_id);
// The afar flag of the owned item of that name. When there is none, prints
// "#Error: could not get afar flag for data name [<name>]" and answers false.
bool get_afar_flag_from_name(std::string_view data_name);
// "local" for this node's own public key (nothing written); otherwise the
// folder number of `pub_key` as decimal text, allocated on first use in one
// write transaction, so concurrent first uses of a key share one number;
// "error" when the row cannot be read back.
std::string get_folder(std::string_view pub_key);

// Inserts a shared item (version 1, nonce 0). Throws DatabaseError when that
// name and owner key are registered already.
void insert_data_shared(std::string_view name, std::string_view pubkey);
// Sets version and nonce of shared item `shared_data_id`.
void set_shared_data_version(std::int64_t shared_data_id, std::int64_t new_version,
                             std::int64_t new_nonce);
// Sets wanted_fingers of owned item `owned_data_id`.
void set_wanted_fingers(std::int64_t owned_data_id, std::int64_t wanted_fingers);
// Sets data_version of owned item `owned_data_id`.
void set_owned_data_version(std::int64_t owned_data_id, std::int64_t new_version);
// Raises data_version of owned item `owned_data_id` by one, inside one statement.
void set_next_data_version(std::int64_t owned_data_id);
// Deletes the owned item of that name and answers true; false when there is
// none. Its fingers, address records and item file stay.
bool delete_owned_data(std::string_view owned_data_name);
// When the owned item of that name and owner key holds an older address list
// time than `epoch_time`, prints "Update address list for name: <name>" and
// stores the list and the time; otherwise prints "Abort insert, data is stale
// (too old)". When there is no such item, prints "#Error: no owned data named
// [<name>] with that owner key, address list not stored". Comparison and
// update hold the write lock together, so an older list never overwrites a
// newer one that raced it. Answers kUpdated, kStale or kNoItem.
RowUpdate try_update_address_list(std::string_view name, std::string_view pub,
                                  std::string_view address_list, std::int64_t epoch_time);
// Sets the afar flag of `data_name`, `data_name`_tr and `data_name`_sub. For
// each that changes, the flag and the version raised by one are committed
// together; setting the value it already has changes nothing. Each name with
// no owned item prints "#Error: could not set afar flag for data name [<name>]".
// Answers what happened to each of the three.
AfarFlagUpdate set_afar_flag(std::string_view data_name, bool value);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_DATA_H_
