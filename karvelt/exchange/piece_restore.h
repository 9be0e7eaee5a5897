// Restoring an item file piece by piece: each piece of the current version taken from whichever
// copy has it right, so that copies damaged in different places still give the item back, and a
// restore cut short (a kill, a source gone) picks up where it stopped.
//
// Threads: a PieceRestore is used by one thread at a time. It holds the item's insertion lock
// while it lives, so a second restore or a publication of the item, in this process or another,
// waits for it.
#ifndef KARVELT_EXCHANGE_PIECE_RESTORE_H_
#define KARVELT_EXCHANGE_PIECE_RESTORE_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/publish/progress_callback.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/files.h"

namespace karvelt::exchange {

class PieceRestore {
 public:
  // The restore of owned item `name`'s current version when it has a tree; nullopt for any other
  // item (a version recorded before trees), which restore_item_file restores whole. When the
  // hashes of its pieces are not recorded (a tree that came with its root alone, from a recovery
  // bundle), nothing is taken before learn_pieces has found them. Takes
  // the item's insertion lock and finishes an interrupted insertion first. The partial file of
  // an earlier restore of the item (data/local/.<name>.aes.partial, owner-only) is kept when it
  // has the version's length, and each of its pieces that has its recorded hash counts as taken
  // (hashed here, not read again from any copy); one of another length is made anew.
  static std::optional<PieceRestore> open(std::string_view name);

  // The pieces still missing.
  std::uint64_t missing() const;
  // Whether the hashes of the pieces are known, recorded or learnt.
  bool knows_pieces() const { return !leaves_.empty(); }
  // The hashes of the pieces from `tree`, the tree a holder keeps beside its copy (its layout in
  // docs/exchange.md), when they give the recorded root: then recorded with the version, so that
  // they are known from now on, and true. False for any other file, read as the hostile file
  // it may be. Throws as the file does.
  bool learn_pieces(CopyFileSource& tree);
  // Where the tree of the held copy `copy` lies in a holder's node folder
  // (data/<n>/.trees/<name>.aes beside data/<n>/<name>.aes).
  static std::filesystem::path tree_beside(const std::filesystem::path& copy);
  // Reads from `copy` each piece still missing (none before the hashes are known) and takes those
  // that have their recorded hash into the partial file, which is then flushed. The line of the
  // first piece it had wrong (integrity::damaged_item_message: "... bytes A to B differ from those
  // published"), nullopt when every piece read was right. `progress`, when given, is called with
  // the bytes of the copy gone through so far and the version's length; it may throw to stop
  // the take. Throws as the copy or `progress` does; what was taken before stays.
  std::optional<std::string> take(CopyFileSource& copy,
                                  const publish::ProgressCallback& progress = {});
  // Once nothing is missing: renames the partial file over data/local/<name>.aes, flushes the
  // folder, and returns true. False while pieces are missing: the partial file stays for the next
  // restore.
  bool finish();

 private:
  PieceRestore(store::OwnedVersion version, Bytes leaves, util::FileDescriptor lock,
               util::FileDescriptor folder, util::FileDescriptor partial);
  bool right(std::uint64_t index, std::span<const std::uint8_t> piece) const;
  // Counts as taken each piece of the partial file that has its hash.
  void count_taken();
  std::uint64_t piece_length(std::uint64_t index) const;

  store::OwnedVersion version_;
  Bytes leaves_;
  util::FileDescriptor lock_;
  util::FileDescriptor folder_;
  util::FileDescriptor partial_;
  bool made_ = false;  // the partial file is new: none of its pieces is taken
  std::vector<bool> taken_;
};

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PIECE_RESTORE_H_
