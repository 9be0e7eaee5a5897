/*
 * Copies the holders of an owned item from the node database into SQLite registry files, publishes
 * those files as items, and reads them back for comparison or for filling an address_list table. A
 * refresh is the main path: refresh_data_addresses picks the files by type, set_addresses rewrites
 * one from get_all_addresses, and republish then publishes its bytes. The rewrite has to commit
 * before the publication, which reads the file itself. The only state shared between calls is on
 * disk, in the node database and the files. set_addresses skips a missing file, so
 * create_address_registry_files has to run first.
 */
#include "karvelt/registry/address_registry.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "karvelt/publish/insert_data.h"
#include "karvelt/registry/registry_file_internal.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_addresses.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_translation.h"
#include "karvelt/store/file_names.h"
#include "karvelt/util/console.h"
#include "karvelt/util/utf8.h"

namespace karvelt::registry {
namespace {

using internal::Access;
using internal::RegistryTable;

// Without IF NOT EXISTS the statement fails on a file that already has the table, and
// create_tr_sub_database_file relies on that to leave such a file alone. AUTOINCREMENT makes
// SQLite add its own sqlite_sequence table, so a check of the schema has to admit it. CHAR columns
// have text affinity: a port bound as the number 8080 is stored as the text 8080.
constexpr std::string_view kCreateAddress =
    "CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, "
    "port CHAR)";
constexpr std::string_view kCreateOtherAddress =
    "CREATE TABLE other_tr_sub_address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, "
    "ip CHAR, port CHAR)";

bool path_exists(const std::filesystem::path& file) {
  std::error_code ignored;
  // The error_code overload returns false instead of throwing, so a path whose state cannot be
  // determined counts as missing.
  return std::filesystem::exists(file, ignored);
}

// The table of an existing registry file.
store::AddressMap read_table(const std::filesystem::path& file, RegistryTable table) {
  std::optional<store::Connection> connection = internal::open_registry_file(file, Access::kRead);
  if (!connection) {
    throw RegistryFileError("cannot open the registry file " + util::generic_path_to_utf8(file));
  }
  return internal::read_registry_table(*connection, table);
}

// The table of a registry file; an empty map when there is no file.
store::AddressMap read_table_if_exists(const std::filesystem::path& file, RegistryTable table) {
  // Only a missing file gives the empty map. One that exists but cannot be opened throws in
  // read_table, so a comparison never takes it for an empty list.
  return path_exists(file) ? read_table(file, table) : store::AddressMap{};
}

// Publishes a rewritten registry file as its companion item. A write lock on
// the file is held meanwhile, so another process's rewrite cannot commit while
// its bytes are read and a torn database image is never published; it also
// makes the engine roll back what a killed rewrite left before the bytes are
// read. Without the file, publish_our_data reports it.
publish::PublishResult republish(const std::string& item_name, const std::string& file_name) {
  const std::filesystem::path file =
      std::filesystem::path(store::kRegistryFolderName) / util::path_from_utf8(file_name);
  std::optional<store::Connection> lock;
  // Declared after the connection it uses, so it is destroyed first. Nothing is written under it,
  // hence no commit; both objects live until publish_our_data has returned.
  std::optional<store::WriteTransaction> locked;
  if (path_exists(file)) {
    lock = internal::open_registry_file(file, Access::kWrite);
    if (lock) locked.emplace(*lock);
  }
  return publish::publish_our_data(item_name, store::kRegistryFolderName, file_name);
}

// Replaces the rows of the target's address_list in one transaction.
void copy_into_address_list(store::Connection& target, const store::AddressMap& holders) {
  // The rows are deleted and inserted under one transaction, so a failing insert never commits an
  // emptied or half-filled list. The lines printed per row come before the commit and do not prove
  // that the rows were kept.
  store::WriteTransaction transaction(target);
  target.execute("DELETE FROM address_list");
  for (const auto& [pubkey, address] : holders) {
    util::print_line("Insert ip/port " + address.ip + " " + address.port);
    target.execute("INSERT INTO address_list (rsa_pub, ip, port) VALUES (?, ?, ?)",
                   {pubkey, address.ip, address.port});
  }
  transaction.commit();
}

}  // namespace

// Both kinds of file share one folder, so only the suffixes in their names keep them apart.
std::string get_translation_folder() { return std::string(store::kRegistryFolderName); }
std::string get_substitution_folder() { return std::string(store::kRegistryFolderName); }

std::string generate_trans_name(std::string_view data_name) {
  return std::string(data_name) + std::string(store::kTranslationSuffix);
}
std::string generate_sub_name(std::string_view data_name) {
  return std::string(data_name) + std::string(store::kSubstitutionSuffix);
}

// For "a" this gives "a_tr.atf". foreign_companion_item compares the stored originalfilename with
// exactly this text, so a change of the format would make companions published earlier count as
// foreign.
std::string generate_trans_file_name(std::string_view data_name) {
  return generate_trans_name(data_name) + std::string(store::kRegistryFileExtension);
}
std::string generate_sub_file_name(std::string_view data_name) {
  return generate_sub_name(data_name) + std::string(store::kRegistryFileExtension);
}

// Joined as text: "/" on Windows too, and the item name's UTF-8 kept as it is.
std::string get_trans_file_path(std::string_view data_name) {
  return get_translation_folder() + "/" + generate_trans_file_name(data_name);
}
std::string get_sub_file_path(std::string_view data_name) {
  return get_substitution_folder() + "/" + generate_sub_file_name(data_name);
}

void create_tr_sub_database_file(const std::filesystem::path& name) {
  store::OpenOptions options;
  options.untrusted = true;
  std::optional<store::Connection> connection =
      internal::open_from_working_directory(name, options);
  if (!connection) return;
  try {
    // One transaction: a kill between the two tables cannot leave a file that
    // holds `address` alone, which a later creation would leave as it is.
    store::WriteTransaction transaction(*connection);
    connection->execute(kCreateAddress);
    connection->execute(kCreateOtherAddress);
    transaction.commit();
  } catch (const store::DatabaseError&) {
    // Silent by contract: an existing registry file (or any other file the
    // engine refuses to change) stays as it is.
  }
}

// The files are independent: the engine's refusal to change an existing translation file is
// swallowed, and the substitution file is still created.
void create_address_registry_files(std::string_view data_name) {
  create_tr_sub_database_file(util::path_from_utf8(get_trans_file_path(data_name)));
  create_tr_sub_database_file(util::path_from_utf8(get_sub_file_path(data_name)));
}

store::AddressMap get_all_addresses(std::string_view data_name) {
  const std::optional<std::int64_t> data_id = store::get_link_dataid_by_name(data_name);
  // The afar flag is looked up only when the name has an item; otherwise the list is asked for
  // with no id and afar false.
  const bool afar = data_id && store::get_afar_flag_from_id(*data_id);
  return store::get_address_list_as_dict(data_id, afar);
}

void set_addresses(std::string_view data_name, bool use_tr_file) {
  const std::filesystem::path file = util::path_from_utf8(
      use_tr_file ? get_trans_file_path(data_name) : get_sub_file_path(data_name));
  if (!path_exists(file)) return;
  const std::string other_name =
      use_tr_file ? generate_sub_name(data_name) : generate_trans_name(data_name);
  // Both lists are read before the registry file is opened, so a failure here leaves the file
  // unchanged and its write lock is not held during these queries. For item "a" and the
  // translation file, they are the holders of "a" and of "a_sub".
  const store::AddressMap holders = get_all_addresses(data_name);
  const store::AddressMap other_holders = get_all_addresses(other_name);
  std::optional<store::Connection> connection = internal::open_registry_file(file, Access::kWrite);
  if (!connection) return;
  store::WriteTransaction transaction(*connection);
  internal::replace_registry_table(*connection, RegistryTable::kAddress, holders);
  internal::replace_registry_table(*connection, RegistryTable::kOtherAddress, other_holders);
  transaction.commit();
}

std::optional<std::string> foreign_companion_item(std::string_view data_name) {
  const std::pair<std::string, std::string> companions[] = {
      {generate_trans_name(data_name), generate_trans_file_name(data_name)},
      {generate_sub_name(data_name), generate_sub_file_name(data_name)}};
  for (const auto& [item, file_name] : companions) {
    // A companion name without an owned item yields no rows and so is not foreign. With several
    // rows, one differing file name is enough.
    for (const store::Row& row :
         store::query_all("SELECT originalfilename FROM data_owned WHERE name = ?", {item})) {
      if (row.front() != store::Value(file_name)) return item;
    }
  }
  return std::nullopt;
}

bool RegistryRefresh::succeeded() const {
  return outcome == Outcome::kRefreshed &&
         std::all_of(republished.begin(), republished.end(), [](publish::PublishResult result) {
           return result == publish::PublishResult::kPublished ||
                  result == publish::PublishResult::kUnchanged;
         });
}

RegistryRefresh refresh_data_addresses(std::int64_t data_id) {
  using Outcome = RegistryRefresh::Outcome;
  // The type is looked up before the name, so an id that has neither reports kNoType.
  const std::optional<std::int64_t> type = store::get_translation_file_type(data_id);
  if (!type) return {Outcome::kNoType, {}};
  const std::optional<std::string> name = store::get_link_data_by_dataid(data_id).name;
  if (!name) return {Outcome::kNoItem, {}};
  // Checked before the first rewrite and for both companions, even when the type selects only one
  // file, so a conflict never leaves one file refreshed and the other not.
  if (const std::optional<std::string> foreign = foreign_companion_item(*name)) {
    util::print_line("#Error: cannot refresh the registry files of [" + *name + "]: the item [" +
                     *foreign + "] is not one of them");
    return {Outcome::kForeignCompanion, {}};
  }
  RegistryRefresh refresh;
  // Type 0 passes both tests, 2 only this one and 1 only the next.
  if (*type == 0 || *type == 2) {
    set_addresses(*name, true);
    refresh.republished.push_back(
        republish(generate_trans_name(*name), generate_trans_file_name(*name)));
  }
  if (*type == 0 || *type == 1) {
    // Runs after the translation file's publication, so the holders of the _tr item written here
    // are those found after that step.
    set_addresses(*name, false);
    refresh.republished.push_back(
        republish(generate_sub_name(*name), generate_sub_file_name(*name)));
  }
  return refresh;
}

void update_tr_sub_kvt_addresses(const std::filesystem::path& tr_sub_file_name,
                                 const std::filesystem::path& atf_file) {
  if (!store::database_exists()) return;
  util::print_line("Check files exist " + util::generic_path_to_utf8(tr_sub_file_name) + " " +
                   util::generic_path_to_utf8(atf_file));
  if (!path_exists(tr_sub_file_name) || !path_exists(atf_file)) return;
  util::print_line("Files exist");
  const store::AddressMap holders = load_addresses(atf_file, true);
  // Returning before the target is opened keeps its old rows; copying an empty map would delete
  // them all.
  if (holders.empty()) return;
  util::print_line("Connect to tr/sub file");
  store::OpenOptions options;
  // A target that disappears after the existence test is then not created anew as an empty
  // database.
  options.create = false;
  std::optional<store::Connection> target =
      internal::open_from_working_directory(tr_sub_file_name, options);
  if (!target) return;
  util::print_line("Connected");
  copy_into_address_list(*target, holders);
}

store::AddressMap load_addresses(const std::filesystem::path& file_path_name,
                                 bool other_addresses) {
  if (!path_exists(file_path_name)) {
    util::print_line("load_addresses() could not find file: " +
                     util::generic_path_to_utf8(file_path_name));
    return {};
  }
  return read_table(file_path_name,
                    other_addresses ? RegistryTable::kOtherAddress : RegistryTable::kAddress);
}

store::AddressMap get_addresses_from_translation_file(std::string_view data_name) {
  return read_table_if_exists(util::path_from_utf8(get_trans_file_path(data_name)),
                              RegistryTable::kAddress);
}

store::AddressMap get_other_addresses_from_tr_sub_file(
    const std::filesystem::path& file_path_name) {
  return read_table_if_exists(file_path_name, RegistryTable::kOtherAddress);
}

bool verify_addres_database(std::string_view data_name) {
  // The file holds the list as of its last rewrite, so a holder added to the node database since
  // then makes this false until the next refresh.
  return get_addresses_from_translation_file(data_name) == get_all_addresses(data_name);
}

bool verify_tr_sub_addresses(std::string_view data_name, bool check_tr) {
  const std::filesystem::path file = util::path_from_utf8(check_tr ? get_trans_file_path(data_name)
                                                                   : get_sub_file_path(data_name));
  // For "a" with check_tr, the table read is the one set_addresses filled with the holders of
  // "a_sub", so the result is true only while it matches the holders of "a".
  return get_other_addresses_from_tr_sub_file(file) == get_all_addresses(data_name);
}

}  // namespace karvelt::registry
