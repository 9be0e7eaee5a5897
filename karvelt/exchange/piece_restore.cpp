/*
 * Rebuilds an owned item's file piece by piece, from copies that may be damaged in places, by
 * checking pieces against the leaf hashes of the version's tree. open() locks the item and picks
 * up a partial file left earlier. If the leaves are not recorded, learn_pieces() must supply them
 * before take() does anything. take() can then run on one copy after another, each filling gaps
 * the former left, until finish() renames the partial file to the item's name.
 */
#include "karvelt/exchange/piece_restore.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "karvelt/exchange/shared_folder_internal.h"
#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/item_tree.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/hex_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;

std::string partial_name(const store::ItemFiles& files) {
  return util::path_to_utf8(files.partial_file().filename());
}

std::string item_name(const store::ItemFiles& files) {
  return util::path_to_utf8(files.item_file().filename());
}

}  // namespace

std::optional<PieceRestore> PieceRestore::open(std::string_view name) {
  if (store::unsafe_item_name(name) || !store::get_owned_version(name)) return std::nullopt;
  publish::finish_interrupted_insertion(name);
  const fs::path data = store::data_store_folder();
  util::create_owner_only_directories(data);
  const store::ItemFiles files(data, name);
  util::FileDescriptor lock = util::lock_exclusive(files.lock_file());
  // Read again under the lock: a publication may have made a new version meanwhile.
  std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  // The recorded length and root are read from the tree without further checks in the other
  // methods, so a version without one stops here.
  if (!version || !version->tree) return std::nullopt;
  Bytes leaves = store::get_item_tree_leaves(version->id, version->iv);
  const auto length = static_cast<std::uint64_t>(version->tree->length);
  // A leaf list of the wrong size is dropped rather than indexed out of range. The pieces then
  // count as unknown until learn_pieces() succeeds.
  if (leaves.size() != integrity::piece_count(length) * crypto::kSha256Bytes) leaves.clear();
  util::FileDescriptor folder = util::open_folder(data);
  const std::string partial = partial_name(files);
  std::optional<util::FileDescriptor> kept = util::open_regular_entry(folder, partial, true);
  // A kept file of another length cannot be this version's. One of equal length but other content
  // does no harm, since its pieces are hashed before they count.
  if (kept && util::regular_file_size(*kept, data / partial, "cannot inspect") != length) {
    kept.reset();
    util::remove_entry(folder, partial);
  }
  const bool made = !kept;
  if (made) {
    kept = util::create_file(folder, partial);
    // The file has its full length from the start, so its size says nothing about progress; the
    // hashes do.
    util::set_size(*kept, static_cast<std::int64_t>(length));
  }
  PieceRestore restore(std::move(*version), std::move(leaves), std::move(lock), std::move(folder),
                       std::move(*kept));
  restore.made_ = made;
  if (restore.knows_pieces()) restore.count_taken();
  return restore;
}

// Finds by hash which pieces of a kept file are already right, so that take() skips them. Needs
// the leaves, hence the calls from open() and learn_pieces() once they are known.
void PieceRestore::count_taken() {
  if (made_) return;
  const fs::path partial = store::ItemFiles(version_.name).partial_file();
  Bytes piece;
  for (std::uint64_t index = 0; index < taken_.size(); ++index) {
    piece.resize(piece_length(index));
    const std::size_t got =
        util::read_at(partial_, index * integrity::kPieceBytes, piece, partial, "cannot read");
    taken_[index] = got == piece.size() && right(index, piece);
  }
}

fs::path PieceRestore::tree_beside(const fs::path& copy) {
  return copy.parent_path() / internal::kTreeFolderName / copy.filename();
}

// Reads the leaves from the start of a held tree and accepts them if they hash to the recorded
// root. False leaves the object as it was, so another tree can be tried.
bool PieceRestore::learn_pieces(CopyFileSource& tree) {
  if (knows_pieces()) return true;
  const auto length = static_cast<std::uint64_t>(version_.tree->length);
  const std::uint64_t wanted = integrity::held_tree_leaves_end(length);
  Bytes head;
  // One read may bring fewer bytes than asked; an empty one means the tree ends too early.
  while (head.size() < wanted) {
    const std::span<const std::uint8_t> piece = tree.read_at(head.size(), wanted - head.size());
    if (piece.empty()) return false;
    head.insert(head.end(), piece.begin(), piece.end());
  }
  std::optional<Bytes> leaves = integrity::held_tree_leaves(head, length);
  if (!leaves) return false;
  const std::optional<crypto::Sha256Digest> root = integrity::root_of_leaves(*leaves);
  if (!root || util::to_hex(*root) != version_.tree->root) return false;
  {
    store::Connection connection = store::open_node_database();
    store::WriteTransaction transaction(connection);
    store::record_item_tree(connection, version_.id, version_.iv, *version_.tree, *leaves);
    transaction.commit();
  }
  // Set after the commit: if recording throws, the pieces stay unknown here too.
  leaves_ = std::move(*leaves);
  count_taken();
  return true;
}

// taken_ is sized from the member version_, as the parameter is moved from by then, so version_
// must stay declared before taken_.
PieceRestore::PieceRestore(store::OwnedVersion version, Bytes leaves, util::FileDescriptor lock,
                           util::FileDescriptor folder, util::FileDescriptor partial)
    : version_(std::move(version)),
      leaves_(std::move(leaves)),
      lock_(std::move(lock)),
      folder_(std::move(folder)),
      partial_(std::move(partial)),
      taken_(integrity::piece_count(static_cast<std::uint64_t>(version_.tree->length)), false) {}

// The last piece may be shorter: with pieces of 16384 bytes, an item of 40000 has 7232 in piece 2.
// The index must be below the piece count, or the unsigned subtraction wraps.
std::uint64_t PieceRestore::piece_length(std::uint64_t index) const {
  const auto length = static_cast<std::uint64_t>(version_.tree->length);
  return std::min<std::uint64_t>(integrity::kPieceBytes, length - index * integrity::kPieceBytes);
}

// Needs known leaves and an index in range; neither is checked here.
bool PieceRestore::right(std::uint64_t index, std::span<const std::uint8_t> piece) const {
  const crypto::Sha256Digest leaf = integrity::leaf_hash(piece);
  return std::memcmp(leaf.data(), leaves_.data() + index * crypto::kSha256Bytes, leaf.size()) == 0;
}

std::uint64_t PieceRestore::missing() const {
  return static_cast<std::uint64_t>(std::count(taken_.begin(), taken_.end(), false));
}

// Returns a message for the first piece this copy had wrong or short, and goes on past it to use
// the rest. No message does not mean complete: unknown pieces give none either, so missing() has
// to be asked.
std::optional<std::string> PieceRestore::take(CopyFileSource& copy,
                                              const publish::ProgressCallback& progress) {
  std::optional<std::string> first_wrong;
  if (!knows_pieces()) return first_wrong;
  const auto length = static_cast<std::uint64_t>(version_.tree->length);
  for (std::uint64_t index = 0; index < taken_.size(); ++index) {
    const std::uint64_t begin = index * integrity::kPieceBytes;
    // Told every 64 pieces (1 MiB), as a whole copy's reader is told of each block it reads.
    if (progress && index % 64 == 0) progress(begin, length);
    if (taken_[index]) continue;
    const std::span<const std::uint8_t> piece = copy.read_at(begin, piece_length(index));
    if (piece.size() == piece_length(index) && right(index, piece)) {
      // Written before the flag is set, so a write that throws leaves the piece missing.
      util::write_at(partial_, piece, static_cast<std::int64_t>(begin));
      taken_[index] = true;
    } else if (!first_wrong) {
      first_wrong = integrity::damaged_item_message(
          version_.name, version_.data_version,
          integrity::piece_differs(index, static_cast<std::uint64_t>(version_.tree->length)));
    }
  }
  // Synced before finish() can rename it, so that the item's name does not come to stand for bytes
  // not yet on disk.
  util::sync_file(partial_,
                  store::data_store_folder() / partial_name(store::ItemFiles(version_.name)));
  if (progress) progress(length, length);
  return first_wrong;
}

// False, with nothing changed, while a piece is missing. After true the partial file is closed, so
// take() must not be called again.
bool PieceRestore::finish() {
  if (missing() > 0) return false;
  const store::ItemFiles files(version_.name);
  // Closed first: Windows renames no file that is open without leave to delete it.
  partial_.close(files.partial_file());
  util::move_entry(folder_, partial_name(files), folder_, item_name(files), true);
  // Makes the rename itself last through a crash.
  util::flush_folder(folder_);
  return true;
}

}  // namespace karvelt::exchange
