#include "karvelt/publish/insert_data.h"

#include <cstdint>
#include <filesystem>

#include "karvelt/crypto/encryption.h"
#include "karvelt/crypto/item_key.h"
#include "karvelt/publish/insert_data_internal.h"
#include "karvelt/publish/item_comparison_internal.h"
#include "karvelt/publish/item_store_internal.h"
#include "karvelt/publish/source_file_internal.h"
#include "karvelt/publish/version_writer_internal.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_version.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"
#include "karvelt/util/error.h"
#include "karvelt/util/files.h"
#include "karvelt/util/hex_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::publish {
namespace {

using internal::Comparison;
using internal::SourceFile;
using internal::StoredItem;
using internal::WrittenVersion;
using store::ItemFiles;

internal::ReservationObserver g_reservation_observer = nullptr;

std::string source_path(const std::string& folder, const std::string& file) {
  if (folder.empty() || folder.ends_with('/') || file.starts_with('/')) {
    return file.starts_with('/') ? file : folder + file;
  }
  return folder + "/" + file;
}

std::int64_t as_integer(const store::Value& value, const char* column) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  throw FormatError(std::string("data_owned.") + column + " is not an integer");
}

// The key of a stored key text. Any other text is refused: a new version must be encrypted
// under exactly the key its readers hold.
crypto::SecretBytes stored_key(const store::Value& value, std::string_view name) {
  std::optional<crypto::SecretBytes> key = crypto::decode_item_key_value(value);
  if (!key) {
    throw FormatError("stored AES key of item [" + std::string(name) +
                      "] is not 64 hexadecimal digits");
  }
  return std::move(*key);
}

std::optional<store::Row> read_item_row(store::Connection& db, std::string_view name) {
  return db
      .execute("SELECT key, iv, next_safe_iv, id FROM data_owned WHERE name = ?",
               {std::string(name)})
      .next();
}

// Whether the stored version holds the source's data: its file does, and a hashed file has the
// digest recorded (a file whose recorded digest differs is damaged and counts as changed, so
// that the new version replaces it).
bool stored_version_equals(const StoredItem& item, const Comparison& found) {
  return found.same && (!found.digest || !item.recorded || item.recorded->digest == *found.digest);
}

// Records the digest and prefix of a stored version that lacked either, so that its next
// unchanged test needs no hash.
void record_found_digest(store::Connection& db, const StoredItem& item, const Comparison& found) {
  store::WriteTransaction transaction(db);
  store::record_item_digest(db, item.id, item.iv, *found.digest, found.prefix);
  transaction.commit();
}

// Moves next_safe_iv of an existing item past the blocks of an encryption of `length` bytes
// and commits, before a byte is encrypted. Returns the start of the reserved range.
std::int64_t reserve_range(store::Connection& db, std::string_view name, std::int64_t blocks) {
  store::WriteTransaction transaction(db);
  const auto row =
      db.execute("SELECT next_safe_iv FROM data_owned WHERE name = ?", {std::string(name)}).next();
  if (!row) throw store::DatabaseError(0, "data_owned row of [" + std::string(name) + "] vanished");
  const std::int64_t start = as_integer(row->at(0), "next_safe_iv");
  if (start < 0 || start > INT64_MAX - blocks) {
    throw CryptoError("counter range of item [" + std::string(name) +
                      "] would not fit a 64-bit counter start");
  }
  db.execute("UPDATE data_owned SET next_safe_iv = ? WHERE name = ?",
             {start + blocks, std::string(name)});
  transaction.commit();
  return start;
}

// A publication's request, handed from step to step.
struct Request {
  std::string_view name;
  std::string file_name;  // as recorded in originalfilename, backslashes read as "/"
  const std::optional<std::string>& rsa_pub_key;
  int address_translation_file = 0;
  bool is_tar_gz_folder = false;
  const ProgressCallback& progress;
};

// The counter values a version of `source` uses: its data behind the random prefix.
std::int64_t blocks_for(const SourceFile& source) {
  return static_cast<std::int64_t>(
      crypto::counter_blocks(source.size() + crypto::s_random_aes_bytes));
}

// Where names are compared without case, an owned item whose name differs from `name` only in
// case would share its item file: the publication is refused with its line.
bool differs_only_in_case(std::string_view name) {
  if (!store::kNamesIgnoreCase) return false;
  const auto other = store::get_owned_name_differing_in_case(name);
  if (!other) return false;
  internal::print_refused_item_name(
      name, "it differs from the item [" + *other + "] only in case, which Windows ignores");
  return true;
}

// A new version of an existing item under its stored key, from a range reserved first; nothing
// is written when the stored version holds the same data.
PublishResult write_next_version(store::Connection& db, const Request& request,
                                 const ItemFiles& files, const SourceFile& source,
                                 const store::Row& row) {
  const std::string name(request.name);
  const std::int64_t id = as_integer(row.at(3), "id");
  const std::int64_t iv = as_integer(row.at(1), "iv");
  const StoredItem item{id, stored_key(row.at(0), name), iv, store::get_item_digest(db, id, iv),
                        store::get_item_tree(db, id, iv)};
  const Comparison found =
      internal::compare_with_source(files.item_file(), item, source, request.is_tar_gz_folder);
  if (stored_version_equals(item, found)) {
    if (found.digest) record_found_digest(db, item, found);
    util::print_line("Skip updating [" + name +
                     "] as the data is exactly the same as the existing version");
    return PublishResult::kUnchanged;
  }
  const std::int64_t blocks = blocks_for(source);
  const std::int64_t start = reserve_range(db, name, blocks);
  if (g_reservation_observer) g_reservation_observer(name, start, start + blocks);
  crypto::CipherHelper cipher(item.key.view(), start);
  util::print_line("Update the data");
  internal::write_version(
      files, cipher, start, source,
      [&](const WrittenVersion& written) {
        store::WriteTransaction transaction(db);
        store::keep_current_version(db, id);
        db.execute(
            "UPDATE data_owned SET data_version = data_version + 1, originalfilename = ?, "
            "iv = ?, next_safe_iv = ? WHERE name = ?",
            {request.file_name, start, start + blocks, name});
        written.record(db, id, start);
        transaction.commit();
      },
      request.progress);
  return PublishResult::kPublished;
}

// A new item under a fresh key. A fresh key has never encrypted anything, and it exists nowhere
// but here until the row is committed, so its first range needs no reservation.
PublishResult write_new_item(store::Connection& db, const Request& request, const ItemFiles& files,
                             const SourceFile& source) {
  const std::int64_t blocks = blocks_for(source);
  crypto::CipherHelper cipher;
  if (g_reservation_observer) g_reservation_observer(request.name, 0, blocks);
  util::print_line("Write the new data");
  const store::Value pubkey =
      request.rsa_pub_key ? store::Value(*request.rsa_pub_key) : store::Value(std::monostate{});
  internal::write_version(
      files, cipher, 0, source,
      [&](const WrittenVersion& written) {
        store::WriteTransaction transaction(db);
        db.execute(
            "INSERT INTO data_owned (name, address_translation_file, originalfilename, key, iv, "
            "next_safe_iv, pubkey) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {std::string(request.name), std::int64_t{request.address_translation_file},
             request.file_name, util::to_hex(cipher.aes_key()), std::int64_t{0}, blocks, pubkey});
        written.record(db, db.last_insert_rowid(), 0);
        transaction.commit();
      },
      request.progress);
  return PublishResult::kPublished;
}

// Under the item's insertion lock: finishes what an interrupted insertion left, then writes the
// new item or its next version.
PublishResult publish_locked(store::Connection& db, const Request& request,
                             const SourceFile& source) {
  const std::filesystem::path store_folder = store::data_store_folder();
  util::create_owner_only_directories(store_folder);
  const ItemFiles files(store_folder, request.name);
  const util::FileDescriptor lock = util::lock_exclusive(files.lock_file());
  if (!data_exists(request.name)) {
    internal::recover_item_files(files, std::nullopt);
    return write_new_item(db, request, files, source);
  }
  const std::optional<store::Row> row = read_item_row(db, request.name);
  if (!row) {
    util::print_line("#Error database problems...");
    return PublishResult::kFailed;
  }
  internal::recover_item_files(files, as_integer(row->at(1), "iv"));
  return write_next_version(db, request, files, source, *row);
}

}  // namespace

namespace internal {
void set_reservation_observer(ReservationObserver observer) { g_reservation_observer = observer; }
}  // namespace internal

bool data_exists(std::string_view data_name) {
  return store::query_one("SELECT 1 FROM data_owned WHERE name = ?", {std::string(data_name)})
      .has_value();
}

std::string chomp(std::string_view x) {
  if (x.ends_with("\r\n"))
    x.remove_suffix(2);
  else if (x.ends_with('\n') || x.ends_with('\r'))
    x.remove_suffix(1);
  return std::string(x);
}

PublishResult publish_our_data(std::string_view name, std::string_view filefolder,
                               std::string_view file, const std::optional<std::string>& rsa_pub_key,
                               int address_translation_file, bool is_tar_gz_folder,
                               const ProgressCallback& progress) {
  util::print_line("Insert new/update data:");
  util::print_line("Name: " + std::string(name));
  util::print_line("Folder: " + std::string(filefolder));
  util::print_line("File: " + std::string(file));
  if (const auto why = store::invalid_item_name(name)) {
    internal::print_refused_item_name(name, *why);
    return PublishResult::kRefused;
  }
  const Request request{
      name,    util::with_slashes(file), rsa_pub_key, address_translation_file, is_tar_gz_folder,
      progress};
  store::Connection db = store::open_node_database();
  if (differs_only_in_case(name)) return PublishResult::kRefused;
  const std::string path = source_path(util::with_slashes(filefolder), request.file_name);
  if (!std::filesystem::exists(util::path_from_utf8(path))) {
    util::print_line("#Error: cannot find file " + path);
    return PublishResult::kMissingSource;
  }
  const SourceFile source(util::path_from_utf8(path));
  return publish_locked(db, request, source);
}

bool insert_our_data(std::string_view name, std::string_view filefolder, std::string_view file,
                     const std::optional<std::string>& rsa_pub_key, int address_translation_file,
                     bool is_tar_gz_folder) {
  const PublishResult result = publish_our_data(name, filefolder, file, rsa_pub_key,
                                                address_translation_file, is_tar_gz_folder);
  return result == PublishResult::kPublished || result == PublishResult::kUnchanged;
}

PublishResult publish_file(std::string_view data_name, std::string_view folder,
                           std::string_view file_name, int address_translation_file,
                           const ProgressCallback& progress) {
  if (const auto why = store::reserved_item_name(data_name)) {
    internal::print_refused_item_name(data_name, *why);
    return PublishResult::kRefused;
  }
  const auto keys = store::get_rsa_hex_keys();
  return publish_our_data(data_name, folder, file_name,
                          keys ? std::optional(keys->pubkey) : std::nullopt,
                          address_translation_file, false, progress);
}

void insert_file(std::string_view data_name, std::string_view folder, std::string_view file_name,
                 int address_translation_file) {
  publish_file(data_name, folder, file_name, address_translation_file);
}

void finish_interrupted_insertion(std::string_view name) {
  if (store::unsafe_item_name(name)) return;
  const std::filesystem::path store_folder = store::data_store_folder();
  if (!std::filesystem::is_directory(store_folder)) return;
  const ItemFiles files(store_folder, name);
  const util::FileDescriptor lock = util::lock_exclusive(files.lock_file());
  const auto iv = store::query_one("SELECT iv FROM data_owned WHERE name = ?", {std::string(name)});
  internal::recover_item_files(files, iv ? std::optional(as_integer(*iv, "iv")) : std::nullopt);
}

}  // namespace karvelt::publish
