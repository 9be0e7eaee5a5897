#include "karvelt/recovery/recovery.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "karvelt/crypto/identity_files.h"
#include "karvelt/crypto/item_key.h"
#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/publish/source_file_internal.h"
#include "karvelt/recovery/recovery_internal.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/file_names.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/files.h"
#include "karvelt/util/utf8.h"

namespace karvelt::recovery {
namespace {

using internal::BundleContents;

// UTF-8 characters: every byte that does not continue a sequence starts one.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return count;
}

std::vector<store::Row> rows(store::Connection& db, const std::string& sql) {
  return db.execute(sql).fetch_all();
}

// The node as one consistent snapshot: no other process writes while it is read.
BundleContents read_node(store::Connection& db) {
  store::WriteTransaction snapshot(db);
  BundleContents contents;
  const std::optional<store::Row> identity =
      db.execute("SELECT privkey, pubkey FROM rsa ORDER BY id DESC LIMIT 1").next();
  const auto* privkey = identity ? std::get_if<std::string>(&(*identity)[0]) : nullptr;
  const auto* pubkey = identity ? std::get_if<std::string>(&(*identity)[1]) : nullptr;
  if (privkey == nullptr || pubkey == nullptr) {
    throw crypto::MissingIdentityError();
  }
  contents.privkey = *privkey;
  contents.pubkey = *pubkey;
  const std::string settings = " FROM configuration_";
  contents.text_settings = rows(
      db, "SELECT " + std::string(internal::kSettingColumns) + settings + "string ORDER BY rowid");
  contents.int_settings = rows(
      db, "SELECT " + std::string(internal::kSettingColumns) + settings + "int ORDER BY rowid");
  contents.nodes =
      rows(db, "SELECT " + std::string(internal::kNodeColumns) + " FROM node ORDER BY id");
  contents.items =
      rows(db, "SELECT " + std::string(internal::kItemColumns) + " FROM data_owned ORDER BY id");
  if (store::table_exists(db, "item_digest")) {
    contents.digests = rows(db,
                            "SELECT g.dataid, g.iv, g.sha256, g.length FROM item_digest g "
                            "JOIN data_owned d ON d.id = g.dataid ORDER BY g.dataid, g.iv");
  }
  // Only fingers whose item and node rows exist tell where a copy is.
  contents.fingers = rows(
      db,
      "SELECT f.id, f.nodeid, f.dataid, f.data_version, f.connection_tries, f.connection_fails, "
      "f.data_integrity_tries, f.data_integrity_fails, f.last_connection_unixtime FROM finger f "
      "JOIN data_owned d ON d.id = f.dataid JOIN node n ON n.id = f.nodeid ORDER BY f.id");
  snapshot.commit();
  return contents;
}

// The whole bundle file, its size bounded before it is read.
Bytes read_bundle_file(const std::filesystem::path& file) {
  const publish::internal::SourceFile source(file);
  if (source.size() > internal::kMaxBundleBytes) {
    throw RecoveryError("[" + util::path_to_utf8(file) +
                        "] is larger than a recovery bundle may be (" +
                        std::to_string(internal::kMaxBundleBytes) + " bytes)");
  }
  Bytes bytes(source.size());
  source.read_at(0, bytes);
  return bytes;
}

BundleContents read_bundle(const std::filesystem::path& file, std::string_view passphrase) {
  const Bytes bytes = read_bundle_file(file);
  const crypto::SecretBytes payload =
      internal::open_bundle(bytes, passphrase, util::path_to_utf8(file));
  try {
    return internal::decode_payload(payload.view());
  } catch (const RecoveryError& error) {
    throw RecoveryError("[" + util::path_to_utf8(file) +
                        "] holds a malformed payload: " + error.what());
  }
}

std::string placeholders(std::size_t count) {
  std::string text = "(?";
  for (std::size_t i = 1; i < count; ++i) text += ", ?";
  return text + ")";
}

// Rows inserted many to a statement: an import adds tens of thousands, and preparing one
// statement each would cost more than the writing. Rows go in the order they are added.
class BatchInsert {
 public:
  // `columns` without the id that the node gives anew when `skip_id`.
  BatchInsert(store::Connection& db, std::string_view verb, std::string_view table,
              std::string_view columns, bool skip_id)
      : db_(db),
        head_(std::string(verb) + " INTO " + std::string(table) + " (" +
              std::string(skip_id ? columns.substr(columns.find(',') + 2) : columns) + ") VALUES "),
        skip_(skip_id ? 1 : 0) {}
  BatchInsert(const BatchInsert&) = delete;
  BatchInsert& operator=(const BatchInsert&) = delete;
  ~BatchInsert() = default;

  void add(const store::Row& row) {
    params_.insert(params_.end(), row.begin() + static_cast<std::ptrdiff_t>(skip_), row.end());
    width_ = row.size() - skip_;
    if (++rows_ == kRowsPerStatement) flush();
  }

  // Inserts what is left; call before reading the rows back.
  void flush() {
    if (rows_ == 0) return;
    std::string sql = head_;
    const std::string one = placeholders(width_);
    for (std::size_t i = 0; i < rows_; ++i) sql += (i == 0 ? "" : ", ") + one;
    db_.execute(sql, params_);
    params_.clear();
    rows_ = 0;
  }

 private:
  // 400 rows of at most 13 values stay far below SQLite's limit of 32766 bound values.
  static constexpr std::size_t kRowsPerStatement = 400;

  store::Connection& db_;
  std::string head_;
  std::size_t skip_;
  std::size_t width_ = 0;
  std::size_t rows_ = 0;
  store::Params params_;
};

// The key of a stored key column; a held key that is no item key matches no bundle key, as
// the bundle's keys were all checked when it was read.
std::optional<Bytes> item_key(const store::Value& value) {
  const std::optional<crypto::SecretBytes> key = crypto::decode_item_key_value(value);
  if (!key) return std::nullopt;
  return Bytes(key->view().begin(), key->view().end());
}

// The bundle's items that the node lacks; throws naming those it holds under another key.
std::vector<const store::Row*> items_to_add(store::Connection& db, const BundleContents& bundle,
                                            std::int64_t& present) {
  std::map<std::string, std::optional<Bytes>> held;
  for (const store::Row& row : db.execute("SELECT name, key FROM data_owned").fetch_all()) {
    if (const auto* name = std::get_if<std::string>(&row[0])) held[*name] = item_key(row[1]);
  }
  std::vector<const store::Row*> missing;
  std::string clashes;
  for (const store::Row& item : bundle.items) {
    const std::string& name = std::get<std::string>(item[internal::kItemName]);
    const auto found = held.find(name);
    if (found == held.end()) {
      missing.push_back(&item);
    } else if (found->second == item_key(item[internal::kItemKey])) {
      ++present;
    } else {
      clashes += (clashes.empty() ? "[" : ", [") + name + "]";
    }
  }
  if (!clashes.empty()) {
    throw RecoveryError("the node holds items of the bundle under another key: " + clashes);
  }
  return missing;
}

// The identity's key files, as the setup command writes them.
void write_key_files(const BundleContents& bundle) {
  crypto::write_key_files(bundle.privkey, bundle.pubkey);
}

void replace_settings(store::Connection& db, const BundleContents& bundle) {
  db.execute("DELETE FROM configuration_string");
  db.execute("DELETE FROM configuration_int");
  for (const store::Row& row : bundle.text_settings) {
    db.execute("INSERT INTO configuration_string (name, value) VALUES (?, ?)", row);
  }
  for (const store::Row& row : bundle.int_settings) {
    db.execute("INSERT INTO configuration_int (name, value) VALUES (?, ?)", row);
  }
}

void check_key_file(const BundleContents& bundle) {
  if (crypto::secret_key_file_differs(bundle.privkey)) {
    throw RecoveryError(std::string(store::kSecretKeyFileName) + " in " +
                        util::path_to_utf8(std::filesystem::current_path()) +
                        " holds another key: move it away before importing");
  }
}

ImportResult import_into(store::Connection& db, const BundleContents& bundle) {
  ImportResult result;
  const std::optional<store::Row> identity =
      db.execute("SELECT pubkey FROM rsa ORDER BY id DESC LIMIT 1").next();
  result.made_node = !identity.has_value();
  if (identity && (*identity)[0] != store::Value(bundle.pubkey)) {
    throw RecoveryError("the bundle belongs to another node identity than this node's");
  }
  const std::vector<const store::Row*> missing = items_to_add(db, bundle, result.items_present);
  if (result.made_node) {
    check_key_file(bundle);
    write_key_files(bundle);
    db.execute("INSERT INTO rsa (privkey, pubkey) VALUES (?, ?)", {bundle.privkey, bundle.pubkey});
    replace_settings(db, bundle);
  }
  std::map<std::int64_t, std::int64_t> node_ids;
  for (const store::Row& node : bundle.nodes) {
    const auto known = db.execute("SELECT id FROM node WHERE pubkey = ? ORDER BY id LIMIT 1",
                                  {node[internal::kNodePubkey]})
                           .next();
    if (!known || !std::holds_alternative<std::int64_t>((*known)[0])) {
      BatchInsert one(db, "INSERT", "node", internal::kNodeColumns, true);
      one.add(node);
      one.flush();
      node_ids[std::get<std::int64_t>(node[0])] = db.last_insert_rowid();
      ++result.added.nodes;
    } else {
      node_ids[std::get<std::int64_t>(node[0])] = std::get<std::int64_t>((*known)[0]);
    }
  }
  BatchInsert items(db, "INSERT", "data_owned", internal::kItemColumns, true);
  for (const store::Row* item : missing) {
    store::Row row = *item;
    row[internal::kItemNextSafeIv] =
        std::get<std::int64_t>(row[internal::kItemNextSafeIv]) + kImportedCounterJump;
    items.add(row);
    ++result.added.items;
  }
  items.flush();
  // Names are unique: the new ids are found by name.
  std::map<std::string, std::int64_t> id_by_name;
  for (const store::Row& row : db.execute("SELECT name, id FROM data_owned").fetch_all()) {
    if (const auto* name = std::get_if<std::string>(&row[0])) {
      id_by_name[*name] = std::get<std::int64_t>(row[1]);
    }
  }
  std::map<std::int64_t, std::int64_t> item_ids;
  for (const store::Row* item : missing) {
    item_ids[std::get<std::int64_t>((*item)[0])] =
        id_by_name.at(std::get<std::string>((*item)[internal::kItemName]));
  }
  store::create_item_digest_table(db);
  BatchInsert digests(db, "INSERT OR REPLACE", "item_digest", internal::kDigestColumns, false);
  for (const store::Row& digest : bundle.digests) {
    const auto item = item_ids.find(std::get<std::int64_t>(digest[0]));
    if (item == item_ids.end()) continue;
    store::Row row = digest;
    row[0] = item->second;
    digests.add(row);
  }
  digests.flush();
  BatchInsert fingers(db, "INSERT", "finger", internal::kFingerColumns, true);
  for (const store::Row& finger : bundle.fingers) {
    const auto item = item_ids.find(std::get<std::int64_t>(finger[internal::kFingerItem]));
    if (item == item_ids.end()) continue;
    store::Row row = finger;
    row[internal::kFingerItem] = item->second;
    row[internal::kFingerNode] = node_ids.at(std::get<std::int64_t>(finger[internal::kFingerNode]));
    fingers.add(row);
    ++result.added.fingers;
  }
  fingers.flush();
  return result;
}

// Checks made before anything is written: counters that can jump, and no foreign key file
// where the identity's key files are to be written.
void check_importable(const BundleContents& bundle, const std::filesystem::path& label) {
  for (const store::Row& item : bundle.items) {
    if (std::get<std::int64_t>(item[internal::kItemNextSafeIv]) >
        INT64_MAX - kImportedCounterJump) {
      throw RecoveryError("the counter of item [" +
                          std::get<std::string>(item[internal::kItemName]) + "] in [" +
                          util::path_to_utf8(label) + "] cannot move 2^48 blocks on");
    }
  }
}

}  // namespace

BundleCounts export_recovery_bundle(const std::filesystem::path& file,
                                    std::string_view passphrase) {
  if (characters(passphrase) < kMinPassphraseCharacters) {
    throw RecoveryError("the passphrase is shorter than " +
                        std::to_string(kMinPassphraseCharacters) + " characters");
  }
  store::Connection db = store::open_node_database();
  BundleContents contents = read_node(db);
  const crypto::WipeOnExit wipe_key(contents.privkey);
  // The payload holds every item's key: wiped when it is dropped.
  const crypto::SecretBytes payload(internal::encode_payload(contents));
  const Bytes bundle = internal::seal_bundle(payload.view(), passphrase, internal::export_cost());
  if (bundle.size() > internal::kMaxBundleBytes) {
    throw RecoveryError("the node's recovery bundle would be larger than a bundle may be (" +
                        std::to_string(internal::kMaxBundleBytes) + " bytes)");
  }
  util::write_file_replacing(
      file, std::string_view(reinterpret_cast<const char*>(bundle.data()), bundle.size()),
      util::FileMode::kOwnerOnly);
  return {static_cast<std::int64_t>(contents.items.size()),
          static_cast<std::int64_t>(contents.fingers.size()),
          static_cast<std::int64_t>(contents.nodes.size())};
}

ImportResult import_recovery_bundle(const std::filesystem::path& file,
                                    std::string_view passphrase) {
  BundleContents bundle = read_bundle(file, passphrase);
  const crypto::WipeOnExit wipe_key(bundle.privkey);
  check_importable(bundle, file);
  if (!store::database_exists()) {
    check_key_file(bundle);
    store::create_software_database();
  }
  store::Connection db = store::open_node_database();
  store::WriteTransaction transaction(db);
  ImportResult result = import_into(db, bundle);
  transaction.commit();
  util::create_owner_only_directories(store::data_store_folder());
  return result;
}

}  // namespace karvelt::recovery
