// Address registry files: the translation and substitution files of owned
// data items, which list the holders of an item and of its other companion,
// and their republication as the companion items <name>_tr and <name>_sub.
//
// Every path here is taken as given, relative to the working directory: the
// existence test and the opening always concern the same file. Registry files
// come from other nodes, so they are opened with SQLite's defensive settings,
// checked to be registry files before use (see docs/registry_file.md) and
// never written when read. A file that is not a registry file, or a corrupt
// one, throws RegistryFileError or store::DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// connections to the node database and to the registry file, and the engine's locks order the
// writers.
#ifndef KARVELT_REGISTRY_ADDRESS_REGISTRY_H_
#define KARVELT_REGISTRY_ADDRESS_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/publish/insert_data.h"
#include "karvelt/store/address_map.h"
#include "karvelt/util/error.h"

namespace karvelt::registry {

// A file that exists but is not a registry file this node accepts: not a
// regular file, not an SQLite database in rollback-journal mode, a schema that
// holds more than the two tables, sqlite_sequence and indexes (a trigger, a
// view, another table), a table missing or not a plain table, a column
// missing, more than kMaxRegistryRows rows in a table, or a value longer than
// kMaxRegistryValueBytes. A file that makes the engine work past
// kRegistryStepBudget throws store::DatabaseError (SQLITE_INTERRUPT).
class RegistryFileError : public Error {
 public:
  using Error::Error;
};

inline constexpr std::size_t kMaxRegistryRows = 10000;
inline constexpr std::size_t kMaxRegistryValueBytes = 16384;
// The most virtual-machine steps the engine may run on one opened registry file
// (store::OpenOptions::step_budget): a full read of both tables takes well under
// a tenth of it.
inline constexpr std::int64_t kRegistryStepBudget = 10'000'000;

// ---------------------------------------------------------------------------
// Names and paths

// "trans", the folder of both kinds of registry file.
std::string get_translation_folder();
std::string get_substitution_folder();
// "<data_name>_tr" and "<data_name>_sub": the companion item names.
std::string generate_trans_name(std::string_view data_name);
std::string generate_sub_name(std::string_view data_name);
// "<data_name>_tr.atf" and "<data_name>_sub.atf".
std::string generate_trans_file_name(std::string_view data_name);
std::string generate_sub_file_name(std::string_view data_name);
// The folder and the file name joined with the platform's separator.
std::string get_trans_file_path(std::string_view data_name);
std::string get_sub_file_path(std::string_view data_name);

// ---------------------------------------------------------------------------
// Files

// Creates the tables `address` and `other_tr_sub_address` in the database file
// `name`, creating the file when missing, both in one transaction. Silent on
// every failure (the engine's message is printed when the file cannot be
// opened): a file that already holds an `address` table stays unchanged.
void create_tr_sub_database_file(const std::filesystem::path& name);

// Creates the translation file, then the substitution file, of `data_name`.
void create_address_registry_files(std::string_view data_name);

// The current holders of the owned item `data_name`, with its afar flag; only
// this node's own entry for a name without an owned item. Throws
// store::OwnAddressError when the own entry cannot be made.
store::AddressMap get_all_addresses(std::string_view data_name);

// Rewrites the translation file (`use_tr_file`) or the substitution file of
// `data_name` from the node database: `address` gets the item's holders and
// `other_tr_sub_address` those of the other companion (<data_name>_sub for the
// translation file, <data_name>_tr for the substitution file), in map order.
// Both tables are replaced in one transaction, so readers see the old or the
// new content, never a part. Does nothing when the file does not exist or
// cannot be opened; never creates a file.
void set_addresses(std::string_view data_name, bool use_tr_file);

// The first of <data_name>_tr and <data_name>_sub that names an owned item which
// is not that registry file of `data_name` (its originalfilename is not
// <data_name>_tr.atf / <data_name>_sub.atf): an item of somebody's own that a
// republication would overwrite. nullopt when there is none.
std::optional<std::string> foreign_companion_item(std::string_view data_name);

// What a refresh of an item's registry files did; its console lines say the same in words.
struct RegistryRefresh {
  enum class Outcome {
    kRefreshed,         // the files its type selects were rewritten and republished
    kNoType,            // the item has no translation-file type: nothing rewritten
    kNoItem,            // no owned item has that id: nothing rewritten
    kForeignCompanion,  // a companion name belongs to an item of the user's own: nothing changed
  };
  Outcome outcome = Outcome::kRefreshed;
  // The publication of each republished file, the translation file first.
  std::vector<publish::PublishResult> republished;

  // Refreshed, and every file published or found unchanged.
  bool succeeded() const;
};

// Rewrites and republishes the registry files of owned item `data_id` as its
// translation-file type selects: 0 the translation file then the substitution
// file, 1 the substitution file, 2 the translation file, any other type none.
// Each file is republished with insert_our_data as <name>_tr / <name>_sub from
// the folder "trans", without a public key and with type 0; a failed
// republication does not stop the next one. Without a type,
// get_translation_file_type's line is printed and nothing is rewritten. When
// foreign_companion_item finds an item, prints "#Error: cannot refresh the
// registry files of [<name>]: the item [<item>] is not one of them" and changes
// nothing.
RegistryRefresh refresh_data_addresses(std::int64_t data_id);

// Copies the holders listed in `other_tr_sub_address` of the registry file
// `atf_file` into the table `address_list` (rsa_pub, ip, port) of the database
// file `tr_sub_file_name`, replacing its rows in one transaction. Does nothing
// without a node database. Prints "Check files exist <tr_sub_file_name>
// <atf_file>"; stops unless both exist; prints "Files exist"; stops when the
// registry file lists nobody (the target keeps its rows); prints "Connect to
// tr/sub file", stops when the target cannot be opened, prints "Connected" and
// "Insert ip/port <ip> <port>" per row. Never creates the target or its table.
void update_tr_sub_kvt_addresses(const std::filesystem::path& tr_sub_file_name,
                                 const std::filesystem::path& atf_file);

// ---------------------------------------------------------------------------
// Readers: a registry table read back as a map, rows in table order, a key met
// again taking the later row's address.

// `other_tr_sub_address` of `file_path_name` when `other_addresses`, else
// `address`. A missing file prints "load_addresses() could not find file:
// <path>" and gives an empty map.
store::AddressMap load_addresses(const std::filesystem::path& file_path_name,
                                 bool other_addresses = false);
// `address` of the translation file of `data_name`; empty, silently, without one.
store::AddressMap get_addresses_from_translation_file(std::string_view data_name);
// `other_tr_sub_address` of `file_path_name`; empty, silently, without one.
store::AddressMap get_other_addresses_from_tr_sub_file(const std::filesystem::path& file_path_name);

// ---------------------------------------------------------------------------
// Comparisons with the current holders (order of entries does not matter)

// `address` of the translation file of `data_name` against
// get_all_addresses(data_name). Without a translation file the empty map is
// compared: true only for an afar item without fingers.
bool verify_addres_database(std::string_view data_name);
// `other_tr_sub_address` of the translation file (`check_tr`) or the
// substitution file of `data_name` against get_all_addresses(data_name): the
// holders of the item named, not those of a companion.
bool verify_tr_sub_addresses(std::string_view data_name, bool check_tr);

}  // namespace karvelt::registry

#endif  // KARVELT_REGISTRY_ADDRESS_REGISTRY_H_
