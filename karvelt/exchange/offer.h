// Owner side of a swicharoo: the copy of an owned item handed to a holder, and the finger that
// records it once the holder has it.
//
// Threads: an Offer is used by one thread at a time; the calls may run on several threads at once,
// each opening its own database connection.
#ifndef KARVELT_EXCHANGE_OFFER_H_
#define KARVELT_EXCHANGE_OFFER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/exchange/copy_info.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"

namespace karvelt::integrity {
class VersionCheck;
}  // namespace karvelt::integrity

namespace karvelt::exchange {

// The current version's item file of one owned item, read for a holder. Its pieces are checked
// against the version's record as they go out (integrity::VersionCheck, on helper threads while
// the holder takes each piece in), and the last one is held back until the whole file has proved
// to be the published one: a damaged, truncated or grown local item file fails with
// integrity::IntegrityError before its last byte leaves. info().sha256 is the SHA-256 recorded
// for a version written before item files had a tree, nullopt for one with a tree and for one
// published before digests (checked for nothing). info().root is the root of a version's tree
// recorded with the hashes of its pieces, which the offer yields ahead of the file's bytes, so
// that the holder checks every piece as it comes. Move-only.
class Offer final : public util::ByteSource {
 public:
  Offer(Offer&& other) noexcept;
  Offer& operator=(Offer&& other) noexcept;
  ~Offer() override;

  // The offer of owned item `name` under this node's own key; nullopt when there is no such
  // item. Throws integrity::IntegrityError when its item file is missing, not a regular file or
  // not of the recorded length, crypto::MissingIdentityError when the node has no identity key
  // pair; stops with status -2 when the node database is missing.
  static std::optional<Offer> open(std::string_view name);

  // What the holder is told ahead of the bytes.
  const CopyInfo& info() const { return info_; }
  std::span<const std::uint8_t> next() override;

 private:
  Offer(CopyInfo info, Bytes leaves, CopyFileSource file,
        std::unique_ptr<integrity::VersionCheck> check);
  [[noreturn]] void fail(const std::string& why) const;

  CopyInfo info_;
  // The piece hashes that go ahead of the file, when info_.root is set.
  Bytes leaves_;
  bool leaves_sent_ = false;
  CopyFileSource file_;
  std::uint64_t sent_ = 0;
  // Last, so that it is destroyed first: a hash still running reads a buffer of file_.
  std::unique_ptr<integrity::VersionCheck> check_;
};

// The holder of a copy as the owner knows it.
struct Holder {
  std::string ip;
  store::Port port;
  std::string pubkey;
};

// After `holder` has confirmed that it durably holds version `version` of owned item `name`:
// registers the holder as a known node (store::insert_node, whose tests refuse this node's own
// key or address and an excluded address) and records the finger at `version`
// (store::record_finger_version: a stale finger at the same holder is raised). The finger id, or
// nullopt, with no finger written, when there is no such item or the holder cannot be a known
// node.
std::optional<std::int64_t> record_placement(const Holder& holder, std::string_view name,
                                             std::int64_t version);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_OFFER_H_
