// Owned and shared data records, folder numbers and the afar flag.
#include "karvelt/store/database_query_data.h"

#include <string>

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_query_internal.h"
#include "karvelt/store/file_names.h"
#include "karvelt/util/console.h"

namespace karvelt::store {

using internal::optional_text_of;
using internal::text_of;

namespace {

// `table_query` must select name, version and iv in that order and take the name, then the key, as
// its two placeholders, since the row is read by position. A version or iv that holds no integer
// comes back as 0, while a missing row gives nullopt.
std::optional<LinkData> link_data(Connection& connection, std::string_view table_query,
                                  std::string_view name, std::string_view pubkey) {
  std::optional<Row> row =
      connection.execute(table_query, {std::string(name), std::string(pubkey)}).next();
  if (!row) return std::nullopt;
  return LinkData{text_of((*row)[0]), integer_of((*row)[1]).value_or(0),
                  integer_of((*row)[2]).value_or(0)};
}

// Sets the flag of one item and raises its version in the same commit, so no
// reader sees the new flag with the old version and a crash cannot leave the
// change without the raise that marks its fingers stale.
RowUpdate _set_afar_flag(std::string_view data_name, bool value) {
  Connection connection = open_node_database();
  // The write lock is taken before the flag is read, so two callers setting the same value cannot
  // both see the old one and raise the version twice. The early returns below leave without a
  // commit, which rolls back and frees the lock.
  WriteTransaction transaction(connection);
  std::optional<Row> row =
      connection
          .execute("SELECT id, hide_my_address != 0 FROM data_owned WHERE name = ? LIMIT 1",
                   {std::string(data_name)})
          .next();
  if (!row) {
    util::print_line("#Error: could not set afar flag for data name [" + std::string(data_name) +
                     "]");
    return RowUpdate::kNoItem;
  }
  // The query turns the stored flag into 0 or 1, so a stored 5 equals `true` here. Stopping on an
  // equal flag keeps the version as it is, and repeated calls do not mark fingers stale.
  if (integer_of((*row)[1]).value_or(0) == static_cast<std::int64_t>(value)) {
    return RowUpdate::kUnchanged;
  }
  // Setting the flag on an item at version 7 stores 1 and 8. The row is addressed by the id just
  // read, so the row that was compared is the one changed.
  connection.execute(
      "UPDATE data_owned SET hide_my_address = ?, data_version = data_version + 1 WHERE id = ?",
      {std::int64_t{value ? 1 : 0}, (*row)[0]});
  transaction.commit();
  return RowUpdate::kUpdated;
}

// Taking the smallest folderid gives a key with several rows the same number each time. Without a
// row, a single NULL cell stands in, so that front() has something to read and the result is
// nullopt.
std::optional<std::int64_t> folder_of(Connection& connection, const std::string& pub_key) {
  return integer_of(connection
                        .execute("SELECT folderid FROM folder WHERE pubkey = ? "
                                 "ORDER BY folderid LIMIT 1",
                                 {pub_key})
                        .next()
                        .value_or(Row{Value()})
                        .front());
}

}  // namespace

// The shared table is asked first, and the owned one only when it has no match, so an item present
// in both is answered from its shared record.
std::optional<LinkData> get_link_data_by_name_and_rsapub(std::string_view name,
                                                         std::string_view rsa_pub) {
  Connection connection = open_node_database();
  if (auto shared = link_data(connection,
                              "SELECT name, data_version, iv FROM data_shared "
                              "WHERE name = ? AND pubkey = ? LIMIT 1",
                              name, rsa_pub)) {
    return shared;
  }
  return link_data(connection,
                   "SELECT name, data_version, iv FROM data_owned "
                   "WHERE name = ? AND pubkey = ? LIMIT 1",
                   name, rsa_pub);
}

// Returns 0 when no row matches, so callers must test for 0 before using the result as an id.
std::int64_t get_shared_data_id_by_name_and_rsapub(std::string_view name,
                                                   std::string_view rsa_pub) {
  return integer_of(query_one("SELECT id FROM data_shared WHERE name = ? AND pubkey = ? LIMIT 1",
                              {std::string(name), std::string(rsa_pub)}))
      .value_or(0);
}

// An unknown id and a version of 0 give the same answer; get_owned_data_version keeps the two
// apart with nullopt.
std::int64_t get_shared_data_version(std::int64_t shared_data_id) {
  return integer_of(query_one("SELECT data_version FROM data_shared WHERE id = ? LIMIT 1",
                              {shared_data_id}))
      .value_or(0);
}

std::optional<std::string> get_shared_data_name(std::int64_t shared_data_id) {
  const std::optional<Value> name =
      query_one("SELECT name FROM data_shared WHERE id = ? LIMIT 1", {shared_data_id});
  return name ? optional_text_of(*name) : std::nullopt;
}

// nullopt covers both an unknown item and one whose file name is NULL, because query_one treats
// the two alike.
std::optional<std::string> get_originalfilename_from_data(std::string_view name,
                                                          std::string_view rsa_pub_key) {
  const std::optional<Value> file =
      query_one("SELECT originalfilename FROM data_owned WHERE name = ? AND pubkey = ? LIMIT 1",
                {std::string(name), std::string(rsa_pub_key)});
  return file ? optional_text_of(*file) : std::nullopt;
}

// Goes through execute because query_one gives nullopt for a row of several columns. The cursor
// and its connection end with this statement; the row owns its values and outlives them. A NULL
// key stays nullopt, but an iv without an integer becomes 0.
std::optional<OwnedLinkData> get_link_data_by_name(std::string_view name) {
  std::optional<Row> row = execute(
                               "SELECT name, originalfilename, key, iv FROM data_owned "
                               "WHERE name = ? LIMIT 1",
                               {std::string(name)})
                               .next();
  if (!row) return std::nullopt;
  return OwnedLinkData{text_of((*row)[0]), optional_text_of((*row)[1]), optional_text_of((*row)[2]),
                       integer_of((*row)[3]).value_or(0)};
}

std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name) {
  return integer_of(
      query_one("SELECT id FROM data_owned WHERE name = ? LIMIT 1", {std::string(name)}));
}

// ?1 is bound once and used twice. With "Photo" stored, asking for "photo" returns "Photo", while
// asking for "Photo" finds nothing, as the exact name is excluded. NOCASE folds ASCII letters
// only, so names that differ in the case of an accented letter are not reported.
std::optional<std::string> get_owned_name_differing_in_case(std::string_view name) {
  const std::optional<Value> other =
      query_one("SELECT name FROM data_owned WHERE name = ?1 COLLATE NOCASE AND name <> ?1 LIMIT 1",
                {std::string(name)});
  return other ? optional_text_of(*other) : std::nullopt;
}

LinkNames get_link_data_by_dataid(std::int64_t dataid) {
  std::optional<Row> row =
      execute("SELECT name, originalfilename FROM data_owned WHERE id = ? LIMIT 1", {dataid})
          .next();
  if (!row) return LinkNames{};
  return LinkNames{optional_text_of((*row)[0]), optional_text_of((*row)[1])};
}

// Unlike the link data lookups, this does not replace a missing iv with 0, so the caller can tell
// that there is none.
std::optional<std::int64_t> get_nonce_from_dataid(std::int64_t data_id) {
  return integer_of(query_one("SELECT iv FROM data_owned WHERE id = ? LIMIT 1", {data_id}));
}

std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid) {
  return integer_of(
      query_one("SELECT wanted_fingers FROM data_owned WHERE id = ? LIMIT 1", {dataid}));
}

std::optional<std::int64_t> get_owned_data_version(std::int64_t data_id) {
  return integer_of(
      query_one("SELECT data_version FROM data_owned WHERE id = ? LIMIT 1", {data_id}));
}

// Items whose key is NULL or empty text are left out before the draw. The engine gives each
// remaining row a random number to order by, so the work grows with the table; nullopt means no
// item qualified.
std::optional<std::int64_t> get_random_local_data_id() {
  return integer_of(
      query_one("SELECT id FROM data_owned WHERE key IS NOT NULL AND key != '' "
                "ORDER BY RANDOM() LIMIT 1"));
}

// The inner join drops items without fingers. With three fingers on one item and one on another,
// the first is drawn three times in four.
std::optional<std::int64_t> get_random_not_shared_data() {
  // One candidate row per finger: an item with more fingers is drawn more often.
  return integer_of(query_one(
      "SELECT data_owned.id FROM data_owned JOIN finger ON finger.dataid = data_owned.id "
      "WHERE data_owned.key IS NOT NULL AND data_owned.key != '' ORDER BY RANDOM() LIMIT 1"));
}

// An unknown id also gives false, so the answer does not show that the item exists.
bool get_afar_flag_from_id(std::int64_t data_id) {
  return integer_of(query_one("SELECT hide_my_address != 0 FROM data_owned WHERE id = ? LIMIT 1",
                              {data_id}))
             .value_or(0) != 0;
}

// Id and flag are read over two connections. An item deleted between the two reads gives false
// without the message below.
bool get_afar_flag_from_name(std::string_view data_name) {
  if (const auto id = get_link_dataid_by_name(data_name)) return get_afar_flag_from_id(*id);
  util::print_line("#Error: could not get afar flag for data name [" + std::string(data_name) +
                   "]");
  return false;
}

std::string get_folder(std::string_view pub_key) {
  // This node's own key gets the fixed name and no folder row. Without an identity key pair the
  // comparison is false, and the key is looked up like any other.
  if (internal::own_public_key() == pub_key) return std::string(kOwnFolderName);
  // Read, insert and read back under one write lock: two processes asking for
  // the same new key get one row and the same number.
  const std::string key(pub_key);
  Connection connection = open_node_database();
  WriteTransaction transaction(connection);
  std::optional<std::int64_t> folder = folder_of(connection, key);
  // The insert names only the key, leaving the number to the table, so it has to be read back
  // before it can be returned.
  if (!folder) {
    connection.execute("INSERT INTO folder (pubkey) VALUES (?)", {key});
    folder = folder_of(connection, key);
  }
  transaction.commit();
  // The result is plain text in each case, so a caller that needs a number must check for "error",
  // given when no number could be read back.
  return folder ? std::to_string(*folder) : "error";
}

// Sets name and key only; the version and iv keep the table's defaults until
// set_shared_data_version stores them.
void insert_data_shared(std::string_view name, std::string_view pubkey) {
  insert("INSERT INTO data_shared (name, pubkey) VALUES (?, ?)",
         {std::string(name), std::string(pubkey)});
}

// Version and nonce change in one statement, so no reader meets a new version with the old nonce.
// An unknown id changes nothing and raises no error.
void set_shared_data_version(std::int64_t shared_data_id, std::int64_t new_version,
                             std::int64_t new_nonce) {
  update("UPDATE data_shared SET data_version = ?, iv = ? WHERE id = ?",
         {new_version, new_nonce, shared_data_id});
}

// Leaves data_version as it is, unlike a change of the afar flag.
void set_wanted_fingers(std::int64_t owned_data_id, std::int64_t wanted_fingers) {
  update("UPDATE data_owned SET wanted_fingers = ? WHERE id = ?", {wanted_fingers, owned_data_id});
}

// Stores the number as given, even one lower than the present version; set_next_data_version is
// the one that counts up.
void set_owned_data_version(std::int64_t owned_data_id, std::int64_t new_version) {
  update("UPDATE data_owned SET data_version = ? WHERE id = ?", {new_version, owned_data_id});
}

// The engine adds the 1 itself, so two calls at once take version 4 to 6. Reading the version
// first and writing it back could lose one of the raises.
void set_next_data_version(std::int64_t owned_data_id) {
  update("UPDATE data_owned SET data_version = data_version + 1 WHERE id = ?", {owned_data_id});
}

bool delete_owned_data(std::string_view owned_data_name) {
  // Test and deletion in one statement: the answer is whether a row went.
  Connection connection = open_node_database();
  // Fetching every row and dropping the statement here ends it before the commit, which SQLite
  // refuses while a writing statement is still running.
  const std::vector<Row> deleted =
      connection
          .execute("DELETE FROM data_owned WHERE name = ? RETURNING id",
                   {std::string(owned_data_name)})
          .fetch_all();
  // Without this commit the deletion would be rolled back when the connection is dropped.
  connection.commit();
  return !deleted.empty();
}

RowUpdate try_update_address_list(std::string_view name, std::string_view pub,
                                  std::string_view address_list, std::int64_t epoch_time) {
  // Comparison and update under one write lock, so an older list that raced
  // a newer one cannot overwrite it.
  Connection connection = open_node_database();
  WriteTransaction transaction(connection);
  const Params key = {std::string(name), std::string(pub)};
  // The time is the first placeholder, ahead of name and key. The test is strict: with 100 stored,
  // a list dated 100 is refused as stale and one dated 101 is taken.
  std::optional<Row> row = connection
                               .execute(
                                   "SELECT address_list_epoc_time < ? FROM data_owned "
                                   "WHERE name = ? AND pubkey = ? LIMIT 1",
                                   {epoch_time, key[0], key[1]})
                               .next();
  if (!row) {
    util::print_line("#Error: no owned data named [" + std::string(name) +
                     "] with that owner key, address list not stored");
    return RowUpdate::kNoItem;
  }
  if (integer_of(row->front()).value_or(0) == 0) {
    util::print_line("Abort insert, data is stale (too old)");
    return RowUpdate::kStale;
  }
  util::print_line("Update address list for name: " + std::string(name));
  // List and time are stored together, so the time kept is that of the list beside it and the next
  // call is measured against it.
  connection.execute(
      "UPDATE data_owned SET address_list = ?, address_list_epoc_time = ? "
      "WHERE name = ? AND pubkey = ?",
      {std::string(address_list), epoch_time, key[0], key[1]});
  transaction.commit();
  return RowUpdate::kUpdated;
}

AfarFlagUpdate set_afar_flag(std::string_view data_name, bool value) {
  const std::string name(data_name);
  AfarFlagUpdate update;
  // Each call commits by itself, so an exception in a later one leaves the earlier changes in
  // place; on a repeat those report kUnchanged and the rest are still tried. A missing item does
  // not stop the others: it prints its error and reports kNoItem in its own field.
  update.item = _set_afar_flag(name, value);
  update.translation_item = _set_afar_flag(name + std::string(kTranslationSuffix), value);
  update.substitution_item = _set_afar_flag(name + std::string(kSubstitutionSuffix), value);
  return update;
}

}  // namespace karvelt::store
