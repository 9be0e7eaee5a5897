// Whether an item file, or a copy of it, holds the version that was published: the one check
// that every reader of item files makes, and its one refusal.
//
// Threads: a VersionCheck is used by one thread at a time (its helpers are its own); separate
// objects may be used on several threads at once.
#ifndef KARVELT_INTEGRITY_VERSION_CHECK_H_
#define KARVELT_INTEGRITY_VERSION_CHECK_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "karvelt/store/item_digest.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/error.h"

namespace karvelt::integrity {

// An item file, or a copy of one, that differs from the version it should hold (flipped,
// truncated or grown). The message is damaged_item_message's.
class IntegrityError : public Error {
 public:
  using Error::Error;
};

// "the item file of [NAME] version V is damaged: WHY".
std::string damaged_item_message(const std::string& name, std::int64_t version,
                                 const std::string& why);

// The WHY of a damaged piece of a file of `length` bytes: "bytes A to B differ from those
// published", its byte range, both ends included.
std::string piece_differs(std::uint64_t index, std::uint64_t length);

// What one version's item file is checked against: its length and either the SHA-256 recorded
// before item files had a tree, or its tree's root (hex) with the hashes of its pieces when they
// are kept (32 bytes each, in file order).
struct VersionRecord {
  std::int64_t length = 0;
  std::optional<std::string> sha256;
  std::optional<std::string> root;
  Bytes leaves;
};

// The record of `version` as the store holds it (a tree's piece hashes read from its row);
// nullopt for a version published before digests were recorded.
std::optional<VersionRecord> record_of(const store::OwnedVersion& version);

// Checks the bytes of one version's item file as they stream by, from its first byte on, in
// order. Against a tree, every piece is hashed on the helpers of a TreeHasher and compared with
// its recorded hash as it comes, so a damaged piece fails where it is read, with its byte range
// named ("bytes A to B differ from those published"); without piece hashes the root is compared
// at the end. Against a SHA-256 (hashed one piece behind on a helper thread), the end tells.
// Every failure throws IntegrityError. A check without a record checks nothing.
//
// update() keeps the contract of crypto::internal::Sha256Behind (a piece stays unchanged until
// `behind` more were handed over, or finish() returned); update_copy() copies first. An owner
// declares its check after the buffers it reads, so that it is destroyed first.
class VersionCheck {
 public:
  // How many pieces the hashes may fall behind by default: crypto::internal::kFilePiecesBehind.
  static constexpr std::size_t kBehind = 4;

  VersionCheck(std::string name, std::int64_t version, std::optional<VersionRecord> record,
               std::size_t behind);
  // The check of the current version of an owned item, as record_of gives it.
  explicit VersionCheck(const store::OwnedVersion& version, std::size_t behind = kBehind);
  VersionCheck(const VersionCheck&) = delete;
  VersionCheck& operator=(const VersionCheck&) = delete;
  ~VersionCheck();

  // Whether anything is recorded to check against.
  bool verifiable() const { return record_.has_value(); }
  // The recorded length, when anything is recorded.
  std::optional<std::int64_t> length() const;
  // Throws "N bytes where M were published" unless `size` is the recorded length (or nothing is
  // recorded).
  void check_length(std::uint64_t size) const;

  void update(std::span<const std::uint8_t> piece);
  void update_copy(std::span<const std::uint8_t> piece);
  // After the last byte: the length, then the digest or the root. Once.
  void finish();

  // Throws IntegrityError for this version, `why` saying how it is damaged.
  [[noreturn]] void fail(const std::string& why) const;

 private:
  struct Hashes;

  std::string name_;
  std::int64_t version_ = 0;
  std::optional<VersionRecord> record_;
  std::unique_ptr<Hashes> hashes_;
};

}  // namespace karvelt::integrity

#endif  // KARVELT_INTEGRITY_VERSION_CHECK_H_
