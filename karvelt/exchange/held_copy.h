// Holder side of a swicharoo: copies of other nodes' item files kept in the data store as shared
// data, one folder per owner (data/<folder>/<name>.aes in the module directory), each with its
// data_shared row. Layout, refusals and the order of writes: docs/exchange.md.
//
// Everything a peer sends is hostile until checked: the name, the key, the numbers and the bytes.
// Shared space is measured as the storage accounting does it (the working directory's data/), so
// the working directory is expected to be the module directory, as it is for the commands.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection and takes the shared-data lock file, held per open file, so that the threads
// of one process exclude each other as processes do.
#ifndef KARVELT_EXCHANGE_HELD_COPY_H_
#define KARVELT_EXCHANGE_HELD_COPY_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/exchange/copy_info.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/error.h"

namespace karvelt::store {
class Connection;
}  // namespace karvelt::store

namespace karvelt::exchange {

// Why a copy is refused.
enum class Refusal {
  // Refused before a byte is written.
  //
  // Not one safe file name (store::invalid_peer_item_name says why), or, where file names
  // ignore case (Windows), a name that differs only in case from one held for the same owner.
  kUnsafeName,
  kBadOwnerKey,    // not the canonical public-key text of an RSA key
  kOwnKey,         // this node's own key: a peer never writes among the node's own items
  kBadVersion,     // below 1
  kBadCounter,     // a negative counter start
  kBadSize,        // a negative size
  kBadDigest,      // a digest that is not 64 lowercase hex digits
  kTooBig,         // more than swicharoo_file_maxsize_kb
  kNoSpace,        // shared data would pass max_storage_space_other_mb (kHeldCopyCharge counted)
  kNotNewer,       // the held copy is of the same or a newer version
  kTooManyCopies,  // kMaxHeldCopiesPerOwner copies are held for the owner already
  kBusy,           // a copy of that name is being received for the owner at this moment
  // Refused once the bytes came, leaving nothing of them:
  kLongerThanDeclared,
  kShorterThanDeclared,
  kDigestMismatch,
  kTreeMismatch,   // the piece hashes sent ahead of the file do not give the declared root
  kPieceMismatch,  // a piece of the file does not have its hash
};

// What each held copy costs beyond its bytes (its data_shared row with the owner's key, the
// index entries, the file's own block): the storage limit counts every held copy, and every
// reception in progress, as its length plus this, so that empty or tiny copies cannot grow the
// database and the folders without bound.
inline constexpr std::int64_t kHeldCopyCharge = std::int64_t{8} * 1024;

// The most copies held for one owner (receptions in progress counted): beyond it every copy
// of a new name from that owner is refused, however small.
inline constexpr std::int64_t kMaxHeldCopiesPerOwner = 4096;

// A copy this node does not take; what() is one line naming the reason. Failures that are not
// the peer's (a full disk, the database) pass as their own exceptions, leaving the same state.
class HeldCopyRefused : public Error {
 public:
  HeldCopyRefused(Refusal reason, const std::string& message) : Error(message), reason_(reason) {}
  Refusal reason() const { return reason_; }

 private:
  Refusal reason_;
};

// The bytes a copy `info` comes as: the hashes of its pieces first when it declares a root
// (integrity::piece_count of its size, 32 bytes each), then its size. 0 for a negative size.
std::uint64_t copy_stream_bytes(const CopyInfo& info);

// Takes in version `info.version` of the owner's item file from `source` and returns where it
// now lies. Every refusal of Refusal before kLongerThanDeclared comes before a byte is written
// (an owner key seen for the first time does get its folder number). The limits and the version
// test run under the lock file data/.shared.lock, which every reception and drop takes, and
// there the temporary file in the owner's folder (owner-only) is made, locked and given the
// declared length, so the storage walk of the next reception counts it: two receptions at once
// never pass the limits together. A held copy being replaced counts as freed. The lock is not
// held while the bytes arrive, so a stalling source keeps no other reception waiting. The bytes
// are counted and hashed, flushed; then under the lock again the row is committed, the file
// renamed into place and the folder flushed. A kill at any moment leaves the old copy and row
// or the new ones; the next reception or drop finishes or removes what an interrupted one left.
// Exceptions of `source` pass on, leaving nothing. Every file and folder beneath data/ is opened
// one name at a time, never through a link.
//
// A copy that declares a root comes as copy_stream_bytes says: its piece hashes must give that
// root before a byte of the file is taken (kTreeMismatch), and each piece must have its hash as
// it comes (kPieceMismatch, naming the piece's bytes, at the first that does not). Beside the
// copy the holder then keeps every level of its tree (integrity/held_tree_internal.h), in
// data/<n>/.trees/<name>.aes, written, flushed and settled with the copy, counted in the storage
// it takes, and removed with it.
//
// In another node's folder (store::module_folder_is_foreign) data/ itself is not entered through
// a link either (docs/exchange.md, "Another node's folder").
std::filesystem::path receive_held_copy(const CopyInfo& info, util::ByteSource& source);

// The file of the copy of `name` held for `owner_key`, when there is a row for it (the file
// itself may be missing); nullopt otherwise, also for an unsafe name or a key without folder.
std::optional<std::filesystem::path> held_copy_file(std::string_view owner_key,
                                                    std::string_view name);

// True when this node holds exactly version `info.version` of the copy `info` names: its row
// records that version and its file is there.
bool holds_copy_version(const CopyInfo& info);

// The answer to a holding challenge over the copy of `name` held for `owner_key`, as
// publish::answer_holding_challenge gives it; nullopt when no such copy is held or the challenge
// is malformed.
std::optional<std::string> answer_held_challenge(std::string_view owner_key, std::string_view name,
                                                 std::string_view nonce, std::int64_t offset,
                                                 std::int64_t length);
// The same over `connection`, an open connection to the node database that a holder answering
// many challenges in a row keeps, instead of opening one for each.
std::optional<std::string> answer_held_challenge(store::Connection& connection,
                                                 std::string_view owner_key, std::string_view name,
                                                 std::string_view nonce, std::int64_t offset,
                                                 std::int64_t length);

// The temporaries left by receptions that no longer run, as "data/<n>/<file>" texts relative to
// the module directory, changing nothing: what the next reception or drop finishes or removes.
std::vector<std::string> interrupted_receptions();

// Drops the copy of `name` held for `owner_key`: the row first, then the file (a kill between
// leaves a file without row, which the next drop or reception of the name replaces or removes).
// False when neither was there.
bool drop_held_copy(std::string_view owner_key, std::string_view name);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_HELD_COPY_H_
