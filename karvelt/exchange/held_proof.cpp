/*
 * Answers a challenge over a held copy in steps that each end in nullopt when they find nothing:
 * the challenge's form, the database entry, the owner's folder, the two files, and last the tree
 * itself. No file or folder is opened before the challenge and the item name have passed their
 * tests. Only with the copy and a fitting tree both open does control reach prove_pieces.
 */
#include "karvelt/exchange/held_proof.h"

#include <string>

#include "karvelt/exchange/shared_folder_internal.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/integrity/tree_proof.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/placement.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/hex_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::exchange {
namespace {

// The nonce's bytes of a well-formed challenge; nullopt for any other.
std::optional<Bytes> nonce_bytes(std::string_view nonce, std::int64_t pieces) {
  if (pieces < 1 || pieces > integrity::kMaxProofPieces) return std::nullopt;
  return util::from_hex_exactly(nonce, integrity::kProofNonceBytes);
}

}  // namespace

std::optional<Bytes> answer_tree_challenge(store::Connection& connection,
                                           std::string_view owner_key, std::string_view name,
                                           std::string_view nonce, std::int64_t pieces) {
  const std::optional<Bytes> drawn = nonce_bytes(nonce, pieces);
  if (!drawn || store::invalid_peer_item_name(name)) return std::nullopt;
  const std::optional<store::HeldCopyPlace> place =
      store::find_held_copy(connection, name, owner_key);
  if (!place) return std::nullopt;
  const std::optional<util::FileDescriptor> root = internal::open_shared_root(false);
  if (!root) return std::nullopt;
  const std::optional<util::FileDescriptor> folder =
      internal::open_owner_folder(*root, place->folder, false);
  // The kind is tested before the folder is opened, so a missing tree folder, or something else
  // under its name, counts as no tree.
  if (!folder || util::entry_kind(*folder, internal::kTreeFolderName) != util::EntryKind::kFolder) {
    return std::nullopt;
  }
  const std::optional<util::FileDescriptor> trees =
      internal::open_tree_folder(*folder, place->folder, false);
  const store::ItemFiles files(internal::owner_folder(place->folder), name);
  // The copy and its tree bear the same file name, the tree one folder deeper, so one string finds
  // both.
  const std::string file = util::path_to_utf8(files.item_file().filename());
  std::optional<util::FileDescriptor> copy = util::open_regular_entry(*folder, file);
  std::optional<util::FileDescriptor> tree_file =
      trees ? util::open_regular_entry(*trees, file) : std::nullopt;
  if (!copy || !tree_file) return std::nullopt;
  // Measured on the open descriptor that prove_pieces reads from, so length and pieces belong to
  // the same file even if the name is given to another meanwhile.
  const std::optional<std::uint64_t> length =
      util::regular_file_size(*copy, files.item_file(), "cannot inspect held copy");
  if (!length) return std::nullopt;
  const std::filesystem::path tree_path =
      files.folder() / internal::kTreeFolderName / files.item_file().filename();
  const std::optional<integrity::HeldTree> tree =
      integrity::HeldTree::open(std::move(*tree_file), tree_path, place->data_version, *length);
  if (!tree) return std::nullopt;
  // nonce_bytes has already refused counts below 1, so the cast cannot turn a negative count into
  // a huge one.
  return integrity::prove_pieces(*copy, files.item_file(), *tree, *length, *drawn,
                                 static_cast<std::size_t>(pieces));
}

}  // namespace karvelt::exchange
