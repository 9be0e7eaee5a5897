/*
 * Streams an owned item's file to a holder and, separately, records where the copy went.
 * Offer::open settles what is declared, and next then yields the piece hashes, when there is a
 * root, followed by the file, passing each file piece to the check before returning it. The size
 * found in open binds the whole stream: a file that ends earlier or later fails. record_placement
 * touches only the database and belongs after the holder's confirmation.
 */
#include "karvelt/exchange/offer.h"

#include "karvelt/crypto/identity_files.h"
#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/placement.h"

namespace karvelt::exchange {

std::optional<Offer> Offer::open(std::string_view name) {
  const std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  if (!version) return std::nullopt;
  const std::optional<store::HexKeyPair> keys = store::get_rsa_hex_keys();
  if (!keys) throw crypto::MissingIdentityError();
  CopyInfo info{keys->pubkey, version->name, version->data_version, version->iv, 0,
                std::nullopt, std::nullopt};
  if (version->digest) info.sha256 = version->digest->sha256;
  std::optional<integrity::VersionRecord> record = integrity::record_of(*version);
  Bytes leaves;
  // A tree that came without its piece hashes (from a recovery bundle) is not handed on: the
  // holder could check no piece by it, and counts the bytes alone.
  if (record && record->root &&
      record->leaves.size() == integrity::piece_count(static_cast<std::uint64_t>(record->length)) *
                                   crypto::kSha256Bytes) {
    // Reached only with 32 bytes of hashes a piece, so 96 for three pieces. Root and hashes are
    // set together because next goes by info_.root alone when it sends leaves_. Both are copies,
    // since the record itself moves into the check.
    info.root = record->root;
    leaves = record->leaves;
  }
  // One piece behind: the source's two buffers are used in turn.
  auto check = std::make_unique<integrity::VersionCheck>(version->name, version->data_version,
                                                         std::move(record), 1);

  std::optional<CopyFileSource> file = CopyFileSource::open(store::ItemFiles(name).item_file());
  // The check is built before the file is opened so that a missing file can be reported through
  // it. Its fail throws, so file holds a value from here on.
  if (!file) check->fail("it is missing or not a regular file");
  // Replaces the 0 set above with the file's real size, which check_length then holds against the
  // record.
  info.size = static_cast<std::int64_t>(file->size());
  check->check_length(file->size());
  return Offer(std::move(info), std::move(leaves), std::move(*file), std::move(check));
}

Offer::Offer(CopyInfo info, Bytes leaves, CopyFileSource file,
             std::unique_ptr<integrity::VersionCheck> check)
    : info_(std::move(info)),
      leaves_(std::move(leaves)),
      file_(std::move(file)),
      check_(std::move(check)) {}

Offer::Offer(Offer&& other) noexcept = default;
Offer& Offer::operator=(Offer&& other) noexcept {
  check_.reset();  // first: a hash still running reads a buffer of file_
  info_ = std::move(other.info_);
  leaves_ = std::move(other.leaves_);
  leaves_sent_ = other.leaves_sent_;
  file_ = std::move(other.file_);
  sent_ = other.sent_;
  check_ = std::move(other.check_);
  return *this;
}
Offer::~Offer() = default;

void Offer::fail(const std::string& why) const { check_->fail(why); }

std::span<const std::uint8_t> Offer::next() {
  // The hashes go out as one piece and are not counted in sent_, which stays an offset into the
  // file.
  if (info_.root && !leaves_sent_) {
    leaves_sent_ = true;
    return leaves_;
  }
  const auto size = static_cast<std::uint64_t>(info_.size);
  if (sent_ == size) {
    // The call after the last piece asks for one byte past the declared size. If the file grew,
    // this throws instead of giving the empty piece that ends a stream, and send_copy then sends
    // an abort, not a CopyEnd.
    if (!file_.read_at(sent_, 1).empty()) fail("it grew while it was read");
    return {};
  }
  const std::span<const std::uint8_t> piece = file_.read_at(sent_, size - sent_);
  if (piece.empty()) fail("it shrank while it was read");
  // The piece is hashed while the holder takes it; the next read fills the other buffer.
  check_->update(piece);
  sent_ += piece.size();
  // Finishing before the return is what holds the last piece back: if the check throws here, that
  // piece never reaches the caller.
  if (sent_ == size) check_->finish();
  return piece;
}

std::optional<std::int64_t> record_placement(const Holder& holder, std::string_view name,
                                             std::int64_t version) {
  // Looked up first, so that an unknown item does not leave the holder registered as a node.
  const std::optional<std::int64_t> dataid = store::get_link_dataid_by_name(name);
  if (!dataid) return std::nullopt;
  store::insert_node(holder.ip, holder.port, holder.pubkey);
  const std::int64_t nodeid = store::get_nodeid(holder.pubkey);
  // An id of 0 means the holder is not among the known nodes after insert_node, so there is
  // nothing a finger could point to.
  if (nodeid == 0) return std::nullopt;
  return store::record_finger_version(nodeid, *dataid, version);
}

}  // namespace karvelt::exchange
