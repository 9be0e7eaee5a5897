/*
 * Makes, hands out, answers and checks challenges that test whether a copy of an item file is
 * intact. While a file is written, ChallengeSink hashes the drawn ranges as the bytes pass; later
 * the take functions hand out a recorded challenge first and hash the local file only when none is
 * left. The holder's side recomputes the hash over its copy, and check_holding_answers compares
 * answers or tree proofs and reports the outcome for rating. Sink and hash_range must both hash
 * the nonce first and then the range in file order, or intact copies would fail.
 */
#include "karvelt/publish/holding_proof.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "karvelt/crypto/passphrase_seal.h"
#include "karvelt/integrity/tree_proof.h"
#include "karvelt/publish/holding_proof_internal.h"
#include "karvelt/publish/item_file_internal.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::publish {
namespace {

constexpr std::size_t kDefaultChallengesPerVersion = 32;
// Pieces in which a range is read; a range is at most kMaxHoldingChallengeRange.
constexpr std::size_t kReadPiece = std::size_t{64} << 10;

// Atomic because one thread may set the count while another reads it.
std::atomic<std::size_t> g_challenges_per_version{kDefaultChallengesPerVersion};

// Gives a value in 0 .. bound - 1. `bound` must not be 0, since the remainder would be undefined;
// draw_challenge ensures this by adding 1.
std::uint64_t random_below(std::uint64_t bound) {
  const Bytes bytes = crypto::random_bytes(sizeof(std::uint64_t));
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  // The remainder's bias stays below 2^-20 for item files below 16 TiB.
  return value % bound;
}

// SHA-256 of `nonce` followed by the range of `file` (opened from `path`); the caller has
// checked that the file reached the range's end when opened. nullopt when it has shrunk since.
std::optional<std::string> hash_range(const util::FileDescriptor& file,
                                      const std::filesystem::path& path,
                                      std::span<const std::uint8_t> nonce, std::uint64_t offset,
                                      std::uint64_t length) {
  crypto::Sha256 hash;
  hash.update(nonce);
  // The buffer never exceeds the range, so a short range allocates only what it needs. A range of
  // 150000 bytes is read as 65536, 65536 and 18928 bytes.
  Bytes buffer(std::min<std::uint64_t>(length, kReadPiece));
  for (std::uint64_t done = 0; done < length;) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    // A short read drops the partial hash, so a truncated range yields no answer instead of a
    // wrong one.
    if (!internal::read_exactly_at(file, offset + done, std::span(buffer).first(piece), path)) {
      return std::nullopt;
    }
    hash.update(std::span(buffer).first(piece));
    done += piece;
  }
  return util::to_hex(hash.finish());
}

// A challenge made now from the local item file of the current version of `name`, when the
// file is there and of the version's recorded length. The item's lock is held shared while the
// row is read and the file opened, so both belong to one version even if a publication runs.
std::optional<store::HoldingChallenge> fresh_challenge(std::string_view name) {
  const store::ItemFiles files(name);
  std::optional<internal::OpenedItemFile> file;
  std::optional<store::OwnedVersion> version;
  {
    // The lock is held only to the end of this block. The hashing below reads through the
    // descriptor opened under it, so a long read does not keep a publication waiting.
    const std::optional<util::FileDescriptor> lock = util::lock_shared_if_exists(files.lock_file());
    // The row is read again under the lock, because a version the caller looked up earlier may
    // have been replaced since.
    version = store::get_owned_version(name);
    if (!version) return std::nullopt;
    auto opened = internal::open_item_file(files.item_file());
    auto* found = std::get_if<internal::OpenedItemFile>(&opened);
    if (found == nullptr) return std::nullopt;
    file.emplace(std::move(*found));
  }
  const std::optional<std::int64_t> recorded = version->recorded_length();
  // A challenge over an empty file would prove nothing, and one over a file of the wrong length
  // would fail honest holders. Without a recorded length only the empty check applies; a negative
  // one turns into a huge unsigned number and does not match.
  if (file->size == 0 || (recorded && static_cast<std::uint64_t>(*recorded) != file->size)) {
    return std::nullopt;
  }
  Bytes nonce;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  internal::draw_challenge(file->size, nonce, offset, length);
  std::optional<std::string> answer =
      hash_range(file->file, files.item_file(), nonce, offset, length);
  if (!answer) return std::nullopt;
  // The id and iv come from the row read under the lock, so the answer is tied to the version
  // whose file was hashed.
  return store::HoldingChallenge{version->id,
                                 version->iv,
                                 util::to_hex(nonce),
                                 static_cast<std::int64_t>(offset),
                                 static_cast<std::int64_t>(length),
                                 std::move(*answer)};
}

}  // namespace

namespace internal {

void draw_challenge(std::uint64_t file_length, Bytes& nonce, std::uint64_t& offset,
                    std::uint64_t& length) {
  nonce = crypto::random_bytes(kChallengeNonceBytes);
  length = std::min(file_length, kChallengeRangeBytes);
  // The 1 makes the last possible offset reachable and keeps the bound above 0. For 100000 bytes
  // the length is 65536 and the offset lies in 0 .. 34464; for a file of 65536 bytes or fewer it
  // is always 0.
  offset = random_below(file_length - length + 1);
}

ChallengeSink::ChallengeSink(util::ByteSink& out, std::uint64_t file_length, std::size_t count)
    : out_(out) {
  if (file_length == 0) return;
  pending_.resize(count);
  for (Pending& challenge : pending_) {
    draw_challenge(file_length, challenge.nonce, challenge.offset, challenge.length);
    // The nonce goes in before any file byte arrives, the same order as in hash_range.
    challenge.hash.update(challenge.nonce);
  }
}

// Hashes the part of `bytes` that overlaps each challenge's range. The position is counted from
// the sizes passed in, so the file must arrive in order and without gaps. With 60000 bytes already
// passed, a block of 10000 and a range starting at 65000, `from` is 65000 and `to` 70000, so the
// block's last 5000 bytes are hashed.
void ChallengeSink::append(std::span<const std::uint8_t> bytes) {
  const std::uint64_t begin = position_;
  const std::uint64_t end = begin + bytes.size();
  for (Pending& challenge : pending_) {
    const std::uint64_t from = std::max(begin, challenge.offset);
    const std::uint64_t to = std::min(end, challenge.offset + challenge.length);
    // When block and range do not overlap, `from` is not below `to`; the test also keeps the
    // unsigned subtractions from wrapping.
    if (from < to) {
      challenge.hash.update(bytes.subspan(static_cast<std::size_t>(from - begin),
                                          static_cast<std::size_t>(to - from)));
    }
  }
  position_ = end;
  out_.append(bytes);
}

// The answers match the file only if exactly the length given at construction has been appended; a
// range cut off by an early end would be hashed short.
void ChallengeSink::finish() {
  for (Pending& challenge : pending_) challenge.answer = challenge.hash.finish();
  out_.finish();
}

// Before finish() the answers are still zero-filled digests and would be returned as if they were
// real.
std::vector<store::HoldingChallenge> ChallengeSink::challenges(std::int64_t dataid,
                                                               std::int64_t iv) const {
  std::vector<store::HoldingChallenge> out;
  out.reserve(pending_.size());
  for (const Pending& challenge : pending_) {
    out.push_back({dataid, iv, util::to_hex(challenge.nonce),
                   static_cast<std::int64_t>(challenge.offset),
                   static_cast<std::int64_t>(challenge.length), util::to_hex(challenge.answer)});
  }
  return out;
}

std::size_t challenges_per_version() { return g_challenges_per_version.load(); }
void set_challenges_per_version(std::size_t count) { g_challenges_per_version.store(count); }

}  // namespace internal

std::optional<store::HoldingChallenge> take_holding_challenge(std::string_view name) {
  const std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  if (!version) return std::nullopt;
  std::optional<store::HoldingChallenge> taken;
  {
    store::Connection connection = store::open_node_database();
    store::WriteTransaction transaction(connection);
    taken = store::take_holding_challenge(connection, version->id, version->iv);
    // Committed before the challenge is returned, so its use is on record before anyone can send
    // it.
    transaction.commit();
  }
  if (taken) return taken;
  // Runs after the block above has closed its transaction and connection, so hashing the file does
  // not hold up other writers. It looks the item up by name again and may therefore describe a
  // newer version than the one read above.
  return fresh_challenge(name);
}

std::vector<std::optional<store::HoldingChallenge>> take_holding_challenges(
    const std::vector<store::OwnedVersion>& versions) {
  std::vector<std::optional<store::HoldingChallenge>> taken;
  taken.reserve(versions.size());
  if (!versions.empty()) {
    store::Connection connection = store::open_node_database();
    store::WriteTransaction transaction(connection);
    for (const store::OwnedVersion& version : versions) {
      // An entry is added even when no challenge is left, which keeps taken[i] matched to
      // versions[i] for the loop below.
      taken.push_back(store::take_holding_challenge(connection, version.id, version.iv));
    }
    transaction.commit();
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (!taken[i]) taken[i] = fresh_challenge(versions[i].name);
  }
  return taken;
}

namespace {

// The nonce's bytes of a well-formed challenge; nullopt for a malformed one.
std::optional<Bytes> challenge_nonce(std::string_view nonce, std::int64_t offset,
                                     std::int64_t length) {
  // Checked before the signed values are converted to unsigned in answer_over, where a negative
  // one would become huge. A length of exactly kMaxHoldingChallengeRange is still accepted.
  if (offset < 0 || length <= 0 || length > kMaxHoldingChallengeRange) return std::nullopt;
  return util::from_hex_exactly(nonce, internal::kChallengeNonceBytes);
}

// The answer over the open `file` of `size` bytes.
std::optional<std::string> answer_over(const util::FileDescriptor& file, std::uint64_t size,
                                       const std::filesystem::path& copy, const Bytes& nonce,
                                       std::int64_t offset, std::int64_t length) {
  const auto begin = static_cast<std::uint64_t>(offset);
  const auto range = static_cast<std::uint64_t>(length);
  // The first test must come first, since `size - begin` would wrap for an offset past the end.
  // With a size of 100 and an offset of 90, a length of 10 is answered and a length of 20 is not.
  if (size < begin || size - begin < range) return std::nullopt;
  return hash_range(file, copy, nonce, begin, range);
}

}  // namespace

std::optional<std::string> answer_holding_challenge(const std::filesystem::path& copy,
                                                    std::string_view nonce, std::int64_t offset,
                                                    std::int64_t length) {
  const std::optional<Bytes> nonce_bytes = challenge_nonce(nonce, offset, length);
  // A malformed challenge is turned away before the file is opened.
  if (!nonce_bytes) return std::nullopt;
  auto opened = internal::open_item_file(copy);
  if (const auto* failure = std::get_if<internal::OpenFailure>(&opened)) {
    // Only a missing copy counts as having no answer; another failure to open throws, so the
    // holder notices a problem with its own storage.
    if (*failure == internal::OpenFailure::kMissing) return std::nullopt;
    util::throw_file_error("held copy is not a regular file", copy, EINVAL);
  }
  const auto& file = std::get<internal::OpenedItemFile>(opened);
  return answer_over(file.file, file.size, copy, *nonce_bytes, offset, length);
}

std::optional<std::string> answer_holding_challenge(const util::FileDescriptor& copy,
                                                    const std::filesystem::path& name,
                                                    std::string_view nonce, std::int64_t offset,
                                                    std::int64_t length) {
  const std::optional<Bytes> nonce_bytes = challenge_nonce(nonce, offset, length);
  if (!nonce_bytes) return std::nullopt;
  // The size is taken from the open descriptor, the same file that is then read; `name` is not
  // opened.
  const std::optional<std::uint64_t> size =
      util::regular_file_size(copy, name, "cannot inspect held copy");
  if (!size) util::throw_file_error("held copy is not a regular file", name, EINVAL);
  return answer_over(copy, *size, name, *nonce_bytes, offset, length);
}

std::int64_t audit_pieces() {
  // A setting of 0 or below gives 1, so an audit cannot be configured to ask for nothing. The
  // lower limit also makes the later conversion to std::size_t harmless.
  return std::clamp<std::int64_t>(store::get_own_setting("audit_pieces"), 1,
                                  integrity::kMaxProofPieces);
}

std::optional<TreeChallenge> make_tree_challenge(const store::OwnedVersion& version) {
  if (!version.tree) return std::nullopt;
  return TreeChallenge{crypto::random_bytes(integrity::kProofNonceBytes), audit_pieces(),
                       version.tree->root, version.tree->length};
}

namespace {

bool tree_answer_holds(const TreeChallenge& challenge, const Bytes& proof) {
  // Must precede the conversion to unsigned below, where a negative length would become an
  // enormous one.
  if (challenge.length < 0) return false;
  // Requires exactly the digest's size, so the copy into the fixed array below fills it and cannot
  // overrun it.
  const std::optional<Bytes> bytes = util::from_hex_exactly(challenge.root, crypto::kSha256Bytes);
  if (!bytes) return false;
  crypto::Sha256Digest root{};
  std::copy(bytes->begin(), bytes->end(), root.begin());
  return integrity::proof_holds(root, static_cast<std::uint64_t>(challenge.length), challenge.nonce,
                                static_cast<std::size_t>(challenge.pieces), proof);
}

}  // namespace

bool check_holding_answer(std::int64_t finger_id, const store::HoldingChallenge& challenge,
                          const std::optional<std::string>& answer) {
  return check_holding_answers({HoldingAnswer{finger_id, challenge, answer}}).front();
}

std::vector<bool> check_holding_answers(const std::vector<HoldingAnswer>& answers) {
  std::vector<bool> passed;
  std::vector<store::IntegrityCheck> checks;
  for (const HoldingAnswer& answer : answers) {
    // When `tree` is set, only the proof counts and the `challenge` and `answer` fields are
    // ignored. Otherwise the hex texts are compared as they are, so an answer in uppercase digits
    // fails.
    passed.push_back(answer.tree
                         ? tree_answer_holds(*answer.tree, answer.proof)
                         : answer.answer.has_value() && *answer.answer == answer.challenge.answer);
    checks.push_back({answer.finger_id, passed.back()});
  }
  // Called once after all answers are judged, with failures included, so that a holder without an
  // answer is rated too.
  store::update_fingers_data_integrity_quality(checks);
  return passed;
}

}  // namespace karvelt::publish
