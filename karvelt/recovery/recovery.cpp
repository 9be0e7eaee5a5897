/*
 * Copies a node's database rows into one sealed file and merges such a file back into a database.
 * Export goes through read_node, encode_payload and seal_bundle and then replaces the target file.
 * Import opens and checks the whole bundle first, then lets import_into add the rows inside one
 * write transaction. Row ids in a bundle belong to the database it was exported from, so
 * import_into translates node and item ids before it adds rows that refer to them.
 */
#include "karvelt/recovery/recovery.h"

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
#include "karvelt/store/database_query_node_rows_internal.h"
#include "karvelt/store/file_names.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/util/files.h"
#include "karvelt/util/utf8.h"

namespace karvelt::recovery {
namespace {

using internal::BundleContents;

// UTF-8 characters: every byte that does not continue a sequence starts one.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  // For the bytes 6E C3 A9 (an n and an accented e) the masked values are 40, C0 and 80: the last
  // one continues a sequence, so the count is 2.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return count;
}

// The node as one consistent snapshot: no other process writes while it is read.
BundleContents read_node(store::Connection& db) {
  store::WriteTransaction snapshot(db);
  const std::optional<store::HexKeyPair> identity = store::internal::newest_key_pair(db);
  if (!identity) throw crypto::MissingIdentityError();
  BundleContents contents;
  contents.privkey = identity->privkey;
  contents.pubkey = identity->pubkey;
  // The groups refer to each other by id, so they must come from the same snapshot. A finger whose
  // item was added after the items were read would point at an id the bundle lacks, and
  // decode_payload would refuse the whole bundle.
  contents.text_settings = store::internal::setting_rows(db, store::SettingKind::kText);
  contents.int_settings = store::internal::setting_rows(db, store::SettingKind::kInteger);
  contents.nodes = store::internal::node_rows(db);
  contents.items = store::internal::item_rows(db);
  contents.digests = store::internal::digest_rows(db);
  contents.trees = store::internal::tree_rows(db);
  contents.versions = store::internal::version_rows(db);
  contents.fingers = store::internal::finger_rows(db);
  contents.sources = store::internal::source_rows(db);
  snapshot.commit();
  return contents;
}

// The whole bundle file, its size bounded before it is read.
Bytes read_bundle_file(const std::filesystem::path& file) {
  const publish::internal::SourceFile source(file);
  // A file of exactly the limit is accepted. The size was fixed at opening, so the buffer below
  // cannot exceed the limit even if the file grows meanwhile.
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
    // decode_payload sees only the payload bytes, so its messages cannot name the file; the name
    // is put in front here.
    throw RecoveryError("[" + util::path_to_utf8(file) +
                        "] holds a malformed payload: " + error.what());
  }
}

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
  const std::map<std::string, store::Value> held = store::internal::item_keys_by_name(db);
  // Points into bundle.items: the bundle must outlive the result, and its item list must not
  // change meanwhile.
  std::vector<const store::Row*> missing;
  std::string clashes;
  for (const store::Row& item : bundle.items) {
    const std::string& name = internal::text_field(item, internal::kItem, internal::kItemName);
    // Items are matched by name, since an id means nothing outside its own database.
    const auto found = held.find(name);
    if (found == held.end()) {
      missing.push_back(&item);
    } else if (item_key(found->second) == item_key(item[internal::kItemKey])) {
      // Same name and same key: the node's own row stays as it is and is only counted.
      ++present;
    } else {
      // Gathered rather than thrown at once, so that one error names them all: clashes on a and b
      // read "[a], [b]".
      clashes += (clashes.empty() ? "[" : ", [") + name + "]";
    }
  }
  if (!clashes.empty()) {
    throw RecoveryError("the node holds items of the bundle under another key: " + clashes);
  }
  return missing;
}

// The records of `kind` (digests, trees, versions, sources: the item's id first) whose item was
// added, under its new id; those of items passed over are dropped.
std::vector<store::Row> of_added_items(const std::vector<store::Row>& records, std::size_t kind,
                                       const std::map<std::int64_t, std::int64_t>& item_ids) {
  std::vector<store::Row> added;
  for (const store::Row& record : records) {
    // item_ids holds only the items just added, so an id that is not found belongs to an item
    // passed over.
    const auto item = item_ids.find(internal::integer_field(record, kind, 0));
    if (item == item_ids.end()) continue;
    added.push_back(record);
    // If the bundle's item 7 got id 31 here, a record that starts with 7 is stored starting with
    // 31; its other fields are kept.
    added.back()[0] = item->second;
  }
  return added;
}

// The identity's key files, as the setup command writes them.
void write_key_files(const BundleContents& bundle) {
  crypto::write_key_files(bundle.privkey, bundle.pubkey);
}

void replace_settings(store::Connection& db, const BundleContents& bundle) {
  store::internal::replace_setting_rows(db, store::SettingKind::kText, bundle.text_settings);
  store::internal::replace_setting_rows(db, store::SettingKind::kInteger, bundle.int_settings);
}

// Runs before a missing database is created and again in import_into, which also covers a database
// that exists but has no identity yet.
void check_key_file(const BundleContents& bundle) {
  if (crypto::secret_key_file_differs(bundle.privkey)) {
    throw RecoveryError(std::string(store::kSecretKeyFileName) + " in " +
                        util::path_to_utf8(std::filesystem::current_path()) +
                        " holds another key: move it away before importing");
  }
}

// Adds rows in the order in which they depend on each other: the identity, nodes, items, the
// records of those items, and last the fingers, which need both id maps. It runs inside the
// caller's transaction and leaves the commit to the caller.
ImportResult import_into(store::Connection& db, const BundleContents& bundle) {
  ImportResult result;
  const std::optional<store::Value> identity = store::internal::newest_public_key(db);
  // A database without a key pair counts as a node still to be made, just like one created a
  // moment ago.
  result.made_node = !identity.has_value();
  if (identity && *identity != store::Value(bundle.pubkey)) {
    throw RecoveryError("the bundle belongs to another node identity than this node's");
  }
  // Comes before the first write: the transaction would not take back the key files written below,
  // so a clash has to be refused ahead of them.
  const std::vector<const store::Row*> missing = items_to_add(db, bundle, result.items_present);
  if (result.made_node) {
    check_key_file(bundle);
    write_key_files(bundle);
    store::internal::add_key_pair(db, bundle.privkey, bundle.pubkey);
    replace_settings(db, bundle);
  }
  // Maps a node's id in the bundle to its id in this database.
  std::map<std::int64_t, std::int64_t> node_ids;
  for (const store::Row& node : bundle.nodes) {
    const std::int64_t id = internal::integer_field(node, internal::kNode, 0);
    const std::optional<std::int64_t> known =
        store::internal::node_id_by_pubkey(db, node[internal::kNodePubkey]);
    if (!known) ++result.added.nodes;
    // A node is recognised by its public key. If the bundle's node 3 is already stored here as 8,
    // node_ids[3] becomes 8 and no row is added.
    node_ids[id] = known ? *known : store::internal::add_node_row(db, node);
  }
  std::vector<store::Row> items;
  for (const store::Row* item : missing) {
    store::Row row = *item;
    // Counter mode must not use a counter block twice under one key, hence the jump: 1000 becomes
    // 281474976711656. The sum cannot overflow, as check_importable has refused larger counters.
    row[internal::kItemNextSafeIv] =
        internal::integer_field(row, internal::kItem, internal::kItemNextSafeIv) +
        kImportedCounterJump;
    items.push_back(std::move(row));
  }
  store::internal::add_item_rows(db, items);
  result.added.items = static_cast<std::int64_t>(items.size());
  // Names are unique: the new ids are found by name.
  const std::map<std::string, std::int64_t> id_by_name = store::internal::item_ids_by_name(db);
  std::map<std::int64_t, std::int64_t> item_ids;
  for (const store::Row* item : missing) {
    // at() finds the name, as add_item_rows has just stored these items.
    item_ids[internal::integer_field(*item, internal::kItem, 0)] =
        id_by_name.at(internal::text_field(*item, internal::kItem, internal::kItemName));
  }
  store::internal::put_digest_rows(db, of_added_items(bundle.digests, internal::kDigest, item_ids));
  store::internal::put_tree_rows(db, of_added_items(bundle.trees, internal::kTree, item_ids));
  store::internal::put_source_rows(db, of_added_items(bundle.sources, internal::kSource, item_ids));
  store::internal::put_version_rows(db,
                                    of_added_items(bundle.versions, internal::kVersion, item_ids));
  std::vector<store::Row> fingers;
  for (const store::Row& finger : bundle.fingers) {
    const auto item =
        item_ids.find(internal::integer_field(finger, internal::kFinger, internal::kFingerItem));
    // An item that was passed over keeps the fingers the node has for it; the bundle's are
    // dropped.
    if (item == item_ids.end()) continue;
    store::Row row = finger;
    row[internal::kFingerItem] = item->second;
    // at() cannot miss: decode_payload refuses a finger whose node is not in the bundle, and the
    // loop above has entered every node of the bundle.
    row[internal::kFingerNode] =
        node_ids.at(internal::integer_field(finger, internal::kFinger, internal::kFingerNode));
    fingers.push_back(std::move(row));
  }
  store::internal::add_finger_rows(db, fingers);
  result.added.fingers = static_cast<std::int64_t>(fingers.size());
  return result;
}

// Checks made before anything is written: counters that can jump, and no foreign key file
// where the identity's key files are to be written.
void check_importable(const BundleContents& bundle, const std::filesystem::path& label) {
  for (const store::Row& item : bundle.items) {
    // Compares against the limit less the jump, because adding first could overflow a signed
    // integer. A counter of exactly INT64_MAX - 2^48 passes and lands on INT64_MAX. Items the node
    // already holds are checked too, as the database has not been opened yet.
    if (internal::integer_field(item, internal::kItem, internal::kItemNextSafeIv) >
        INT64_MAX - kImportedCounterJump) {
      throw RecoveryError("the counter of item [" +
                          internal::text_field(item, internal::kItem, internal::kItemName) +
                          "] in [" + util::path_to_utf8(label) + "] cannot move 2^48 blocks on");
    }
  }
}

}  // namespace

BundleCounts export_recovery_bundle(const std::filesystem::path& file,
                                    std::string_view passphrase) {
  // Counts characters, not bytes: six two-byte letters fill 12 bytes but are refused as 6
  // characters.
  if (characters(passphrase) < kMinPassphraseCharacters) {
    throw RecoveryError("the passphrase is shorter than " +
                        std::to_string(kMinPassphraseCharacters) + " characters");
  }
  store::Connection db = store::open_node_database();
  BundleContents contents = read_node(db);
  // Declared after contents and so destroyed before it, while the string it wipes still exists.
  // This also holds when a later step throws.
  const crypto::WipeOnExit wipe_key(contents.privkey);
  // The payload holds every item's key: wiped when it is dropped.
  const crypto::SecretBytes payload(internal::encode_payload(contents));
  const Bytes bundle = internal::seal_bundle(payload.view(), passphrase, internal::export_cost());
  // The same limit that read_bundle_file applies, so an export does not leave a file that an
  // import would refuse for its size.
  if (bundle.size() > internal::kMaxBundleBytes) {
    throw RecoveryError("the node's recovery bundle would be larger than a bundle may be (" +
                        std::to_string(internal::kMaxBundleBytes) + " bytes)");
  }
  util::write_file_replacing(
      file, std::string_view(reinterpret_cast<const char*>(bundle.data()), bundle.size()),
      util::FileMode::kOwnerOnly);
  // Filled by position: items, fingers, nodes, in the order BundleCounts declares them.
  return {static_cast<std::int64_t>(contents.items.size()),
          static_cast<std::int64_t>(contents.fingers.size()),
          static_cast<std::int64_t>(contents.nodes.size())};
}

ImportResult import_recovery_bundle(const std::filesystem::path& file,
                                    std::string_view passphrase) {
  // The file is opened, authenticated and decoded in full before a database is created or touched.
  BundleContents bundle = read_bundle(file, passphrase);
  const crypto::WipeOnExit wipe_key(bundle.privkey);
  check_importable(bundle, file);
  if (!store::database_exists()) {
    // Checked before the database is made, so that a foreign key file does not leave a new, empty
    // database behind.
    check_key_file(bundle);
    store::create_software_database();
  }
  store::Connection db = store::open_node_database();
  store::WriteTransaction transaction(db);
  // A throw from here skips the commit, so the rows added so far do not stay.
  ImportResult result = import_into(db, bundle);
  transaction.commit();
  util::create_owner_only_directories(store::data_store_folder());
  return result;
}

}  // namespace karvelt::recovery
