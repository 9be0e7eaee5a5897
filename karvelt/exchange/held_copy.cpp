#include "karvelt/exchange/held_copy.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "karvelt/crypto/digest.h"
#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/exchange/held_tree_reception_internal.h"
#include "karvelt/exchange/shared_folder_internal.h"
#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/publish/holding_proof.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_storage.h"
#include "karvelt/store/placement.h"
#include "karvelt/store/swicharoo_limits_internal.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/hex_internal.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;

using store::internal::WideSize;

using internal::refuse_copy;

// Parses the text and writes the key out again: only text that survives the round trip unchanged
// passes.
bool is_canonical_public_key(const std::string& text) {
  try {
    const crypto::PkeyPtr key = crypto::public_key_from_text(text);
    // Another spelling of a key (capitals, blanks, PKCS#1) would be another owner to the tables.
    return crypto::public_key_text(key.get()) == text;
  } catch (const Error&) {
    // Text that does not parse is a plain no, so the caller refuses it as a bad owner key instead
    // of passing on a crypto error.
    return false;
  }
}

// take_bytes compares the declared digest with its own as plain text, so a single spelling has to
// be settled here.
bool is_lowercase_sha256(const std::string& text) {
  return text.size() == 2 * crypto::kSha256Bytes &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The refusals that need nothing but the request and the settings.
void check_request(const CopyInfo& info) {
  if (auto why = store::invalid_peer_item_name(info.name))
    refuse_copy(Refusal::kUnsafeName, "the item name is unsafe: " + *why);
  if (!is_canonical_public_key(info.owner_key)) {
    refuse_copy(Refusal::kBadOwnerKey, "the owner key is not the public-key text of an RSA key");
  }
  if (info.version < 1) {
    refuse_copy(Refusal::kBadVersion, "version " + std::to_string(info.version) + " is below 1");
  }
  if (info.iv < 0) {
    refuse_copy(Refusal::kBadCounter, "counter start " + std::to_string(info.iv) + " is negative");
  }
  if (info.size < 0)
    refuse_copy(Refusal::kBadSize, "size " + std::to_string(info.size) + " is negative");
  if (info.sha256 && !is_lowercase_sha256(*info.sha256)) {
    refuse_copy(Refusal::kBadDigest, "the digest is not 64 lowercase hex digits");
  }
  if (info.root && !is_lowercase_sha256(*info.root)) {
    refuse_copy(Refusal::kBadDigest, "the root is not 64 lowercase hex digits");
  }
  if (WideSize{info.size} > store::internal::swicharoo_file_max_bytes()) {
    refuse_copy(Refusal::kTooBig,
                std::to_string(info.size) + " bytes is more than swicharoo_file_maxsize_kb allows");
  }
}

// The folder number of the owner; refuses the node's own key.
std::int64_t owner_folder_number(const CopyInfo& info) {
  const std::string folder = store::get_folder(info.owner_key);
  if (folder == "local") refuse_copy(Refusal::kOwnKey, "the owner key is this node's own");
  const std::optional<std::int64_t> number = util::parse_whole_number(folder);
  if (!number) throw Error("no folder number for the owner of [" + info.name + "]");
  return *number;
}

std::string file_name(const fs::path& file) { return util::path_to_utf8(file.filename()); }

// The length of the held copy `name` in `folder`; 0 when there is none (or it is no regular
// file, which the storage walk does not count either).
std::int64_t existing_size(const util::FileDescriptor& folder, const std::string& name) {
  const std::optional<util::FileDescriptor> file = util::open_regular_entry(folder, name);
  if (!file) return 0;
  return static_cast<std::int64_t>(
      util::regular_file_size(*file, name, "cannot inspect held copy").value_or(0));
}

// Whether a temporary of `name` lies in `folder`. REQUIRES: settled under the lock, so that it
// is a running reception's.
bool receiving(const util::FileDescriptor& folder, const store::ItemFiles& files) {
  const std::vector<std::string> names = util::list_folder(folder);
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return files.reception_version(name) &&
           util::entry_kind(folder, name) == util::EntryKind::kFile;
  });
}

// What the copy takes in the owner's folder: its bytes, and its tree beside it when it has one.
WideSize stored_bytes(const CopyInfo& info) {
  WideSize bytes{info.size};
  if (info.root)
    bytes += WideSize{integrity::held_tree_bytes(static_cast<std::uint64_t>(info.size))};
  return bytes;
}

// What the held copy of `name` in owner folder `folder` takes now, its tree included.
WideSize existing_bytes(const util::FileDescriptor& folder, std::int64_t number,
                        const std::string& name) {
  WideSize bytes{existing_size(folder, name)};
  if (util::entry_kind(folder, internal::kTreeFolderName) == util::EntryKind::kFolder) {
    if (auto trees = internal::open_tree_folder(folder, number, false)) {
      bytes += WideSize{existing_size(*trees, name)};
    }
  }
  return bytes;
}

// REQUIRES: the shared-data lock is held, and `live` was counted under it.
void check_against_holdings(const CopyInfo& info, const internal::LiveReceptions& live,
                            std::int64_t number, const util::FileDescriptor& folder,
                            const store::ItemFiles& files) {
  const std::optional<store::SharedCopy> held = store::get_shared_copy(info.name, info.owner_key);
  if (held && held->data_version >= info.version) {
    refuse_copy(Refusal::kNotNewer, "version " + std::to_string(info.version) + " of [" +
                                        info.name + "] is not newer than the held version " +
                                        std::to_string(held->data_version));
  }
  if (store::kNamesIgnoreCase) {
    if (auto other = store::get_shared_name_differing_in_case(info.name, info.owner_key)) {
      refuse_copy(Refusal::kUnsafeName,
                  "the item name is unsafe: it differs only in case from the held [" + *other +
                      "], and file names here ignore case");
    }
  }
  if (receiving(folder, files)) {
    refuse_copy(Refusal::kBusy, "a copy of [" + info.name + "] is being received already");
  }
  const store::SharedCopyCounts counts = store::count_shared_copies(info.owner_key);
  const auto in_progress = live.by_folder.find(number);
  const std::int64_t owner_copies =
      counts.owner + (in_progress == live.by_folder.end() ? 0 : in_progress->second);
  if (!held && owner_copies >= kMaxHeldCopiesPerOwner) {
    refuse_copy(Refusal::kTooManyCopies, std::to_string(owner_copies) +
                                             " copies are held for this owner, the most this node "
                                             "holds for one");
  }
  // Every held copy and every reception in progress costs its row and file beyond its bytes; a
  // copy that replaces one takes no second row.
  const WideSize charged = WideSize{counts.all + live.total + (held ? 0 : 1)} * kHeldCopyCharge;
  const WideSize after = WideSize{store::get_shared_files_size()} + charged -
                         existing_bytes(folder, number, file_name(files.item_file())) +
                         stored_bytes(info);
  if (after > store::internal::shared_space_max_bytes()) {
    refuse_copy(Refusal::kNoSpace, std::to_string(info.size) +
                                       " bytes more would take shared data past "
                                       "max_storage_space_other_mb");
  }
}

// The temporary file of one reception, beneath its owner folder: removed when dropped unless
// its row was committed (then settling, or the rename below, makes it the copy).
class Temporary {
 public:
  Temporary(const util::FileDescriptor& folder, std::string name, fs::path path)
      : folder_(folder),
        name_(std::move(name)),
        path_(std::move(path)),
        file_(util::create_file(folder, name_)) {
    // Locked before the shared-data lock goes: settling passes over a locked temporary. The
    // lock may be taken for an instant by `karvelt check`, which looks without the shared-data
    // lock; this waits for that instant rather than go on unlocked.
    util::lock_open_file(file_, path_);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (keep_) return;
    try {
      util::remove_entry(folder_, name_);
    } catch (const fs::filesystem_error&) {
      // Left for the next settling, which finds its lock gone with this process's descriptor.
    }
  }

  const util::FileDescriptor& file() const { return file_; }
  const fs::path& path() const { return path_; }
  const std::string& name() const { return name_; }
  void keep() { keep_ = true; }

 private:
  const util::FileDescriptor& folder_;
  std::string name_;
  fs::path path_;
  util::FileDescriptor file_;
  bool keep_ = false;
};

// Streams `source` into `temporary`, no more and no fewer than `info.size` bytes, with the
// declared digest or the pieces of `check`, and flushes it. Each piece is copied for the hashes,
// which run on helper threads up to a few pieces behind the writes.
void take_bytes(const CopyInfo& info, util::ByteSource& source, const Temporary& temporary,
                integrity::VersionCheck* check) {
  crypto::internal::Sha256Behind sha256(crypto::internal::kFilePiecesBehind);
  const auto declared = static_cast<std::uint64_t>(info.size);
  std::uint64_t received = 0;
  std::uint64_t written_back = 0;
  try {
    for (std::span<const std::uint8_t> piece; !(piece = source.next()).empty();) {
      if (piece.size() > declared - received) {
        refuse_copy(Refusal::kLongerThanDeclared, "the source yields more than the declared " +
                                                      std::to_string(declared) + " bytes");
      }
      if (info.sha256) sha256.update_copy(piece);
      if (check) check->update_copy(piece);
      util::write_at(temporary.file(), piece, static_cast<std::int64_t>(received));
      received += piece.size();
      if (received - written_back >= util::kWritebackStep) {
        util::start_writeback(temporary.file(), written_back, received - written_back);
        written_back = received;
      }
    }
    if (received != declared) {
      refuse_copy(Refusal::kShorterThanDeclared,
                  "the source ended after " + std::to_string(received) + " of the declared " +
                      std::to_string(declared) + " bytes");
    }
    if (check) check->finish();
  } catch (const integrity::IntegrityError& e) {
    refuse_copy(Refusal::kPieceMismatch, e.what());
  }
  if (info.sha256 && util::to_hex(sha256.finish()) != *info.sha256) {
    refuse_copy(Refusal::kDigestMismatch, "the bytes do not have the declared SHA-256");
  }
  util::sync_file(temporary.file(), temporary.path());
}

std::optional<fs::path> held_copy_file_in(store::Connection& connection, std::string_view owner_key,
                                          std::string_view name) {
  if (store::invalid_peer_item_name(name)) return std::nullopt;
  const std::optional<std::int64_t> number =
      store::find_held_copy_folder(connection, name, owner_key);
  if (!number) return std::nullopt;
  return store::ItemFiles(internal::owner_folder(*number), name).item_file();
}

// The folder of owner `number` when it and data/ exist. A link in the place of either (where
// links are not followed) or anything but a folder holds no copy either.
std::optional<util::FileDescriptor> existing_owner_folder(std::int64_t number) {
  try {
    const std::optional<util::FileDescriptor> root = internal::open_shared_root(false);
    if (!root) return std::nullopt;
    return internal::open_owner_folder(*root, number, false);
  } catch (const fs::filesystem_error& e) {
    if (e.code() == std::errc::too_many_symbolic_link_levels ||
        e.code() == std::errc::not_a_directory) {
      return std::nullopt;
    }
    throw;
  }
}

}  // namespace

std::uint64_t copy_stream_bytes(const CopyInfo& info) {
  if (info.size < 0) return 0;
  const auto size = static_cast<std::uint64_t>(info.size);
  return size + (info.root ? integrity::piece_count(size) * crypto::kSha256Bytes : 0);
}

fs::path receive_held_copy(const CopyInfo& info, util::ByteSource& source) {
  check_request(info);
  const std::int64_t number = owner_folder_number(info);
  const util::FileDescriptor root = *internal::open_shared_root(true);
  const store::ItemFiles files(internal::owner_folder(number), info.name);
  const std::string copy_name = file_name(files.item_file());
  std::optional<util::FileDescriptor> folder;
  std::optional<util::FileDescriptor> trees;
  std::optional<Temporary> temporary;
  std::optional<Temporary> tree_temporary;
  {
    const util::FileDescriptor lock = internal::lock_shared_data(root);
    const internal::LiveReceptions live = internal::settle_interrupted_receptions(root);
    folder = internal::open_owner_folder(root, number, true);
    check_against_holdings(info, live, number, *folder, files);
    // The temporary carries the version: after a kill, the row tells whether it was committed.
    const fs::path path = files.reception_file(info.version);
    temporary.emplace(*folder, file_name(path), path);
    // The declared length, before the lock goes: the storage walk of every later reception
    // counts the whole copy from now on (holes take no disk until written).
    util::set_size(temporary->file(), info.size);
    if (info.root) {
      trees = internal::open_tree_folder(*folder, number, true);
      tree_temporary.emplace(*trees, file_name(path),
                             files.folder() / internal::kTreeFolderName / path.filename());
      util::set_size(tree_temporary->file(), static_cast<std::int64_t>(integrity::held_tree_bytes(
                                                 static_cast<std::uint64_t>(info.size))));
    }
  }
  internal::AfterLeaves after_leaves(source);
  const Bytes leaves =
      info.root ? after_leaves.take(copy_stream_bytes(info) - static_cast<std::uint64_t>(info.size))
                : Bytes{};
  std::optional<integrity::VersionCheck> check = internal::piece_check(info, leaves);
  take_bytes(info, after_leaves, *temporary, check ? &*check : nullptr);
  if (tree_temporary) {
    util::write_at(
        tree_temporary->file(),
        integrity::held_tree_file(info.version, static_cast<std::uint64_t>(info.size), leaves), 0);
    util::sync_file(tree_temporary->file(), tree_temporary->path());
  }
  const util::FileDescriptor lock = internal::lock_shared_data(root);
  if (!store::record_shared_copy(info.name, info.owner_key, info.version, info.iv)) {
    refuse_copy(Refusal::kNotNewer, "a newer copy of [" + info.name + "] is held");
  }
  // The tree goes into place before the copy: a kill between the two leaves the copy's
  // temporary, which settling places as it placed the tree.
  if (tree_temporary) {
    tree_temporary->keep();
    util::move_entry(*trees, tree_temporary->name(), *trees, copy_name, true);
    util::flush_folder(*trees);
  } else {
    internal::remove_held_tree(*folder, number, copy_name);
  }
  temporary->keep();
  util::move_entry(*folder, temporary->name(), *folder, copy_name, true);
  util::flush_folder(*folder);
  return files.item_file();
}

std::optional<fs::path> held_copy_file(std::string_view owner_key, std::string_view name) {
  store::Connection connection = store::open_node_database();
  return held_copy_file_in(connection, owner_key, name);
}

std::optional<std::string> answer_held_challenge(std::string_view owner_key, std::string_view name,
                                                 std::string_view nonce, std::int64_t offset,
                                                 std::int64_t length) {
  store::Connection connection = store::open_node_database();
  return answer_held_challenge(connection, owner_key, name, nonce, offset, length);
}

std::optional<std::string> answer_held_challenge(store::Connection& connection,
                                                 std::string_view owner_key, std::string_view name,
                                                 std::string_view nonce, std::int64_t offset,
                                                 std::int64_t length) {
  if (store::invalid_peer_item_name(name)) return std::nullopt;
  const std::optional<std::int64_t> number =
      store::find_held_copy_folder(connection, name, owner_key);
  if (!number) return std::nullopt;
  const std::optional<util::FileDescriptor> folder = existing_owner_folder(*number);
  if (!folder) return std::nullopt;
  const store::ItemFiles files(internal::owner_folder(*number), name);
  const std::optional<util::FileDescriptor> copy =
      util::open_regular_entry(*folder, file_name(files.item_file()));
  if (!copy) return std::nullopt;
  return publish::answer_holding_challenge(*copy, files.item_file(), nonce, offset, length);
}

std::vector<std::string> interrupted_receptions() {
  return internal::ended_reception_temporaries();
}

bool drop_held_copy(std::string_view owner_key, std::string_view name) {
  if (store::invalid_peer_item_name(name)) return false;
  const std::optional<std::int64_t> number = store::find_folder(owner_key);
  if (!number) return false;
  const util::FileDescriptor root = *internal::open_shared_root(true);
  const util::FileDescriptor lock = internal::lock_shared_data(root);
  internal::settle_interrupted_receptions(root);
  const bool row = store::delete_shared_copy(name, owner_key);
  const std::optional<util::FileDescriptor> folder =
      internal::open_owner_folder(root, *number, false);
  if (!folder) return row;
  const std::string file = file_name(store::ItemFiles(fs::path(), name).item_file());
  internal::remove_held_tree(*folder, *number, file);
  const util::EntryKind kind = util::entry_kind(*folder, file);
  if (kind == util::EntryKind::kMissing || kind == util::EntryKind::kFolder) return row;
  util::remove_entry(*folder, file);
  util::flush_folder(*folder);
  return true;
}

bool holds_copy_version(const CopyInfo& info) {
  const std::optional<store::SharedCopy> held = store::get_shared_copy(info.name, info.owner_key);
  if (!held || held->data_version != info.version || store::invalid_peer_item_name(info.name)) {
    return false;
  }
  const std::optional<std::int64_t> number = store::find_folder(info.owner_key);
  if (!number) return false;
  const std::optional<util::FileDescriptor> folder = existing_owner_folder(*number);
  return folder && util::entry_kind(
                       *folder, file_name(store::ItemFiles(fs::path(), info.name).item_file())) ==
                       util::EntryKind::kFile;
}

}  // namespace karvelt::exchange
