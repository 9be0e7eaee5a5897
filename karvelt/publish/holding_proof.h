// Holding proofs: the owner of an item checks that a finger still holds a true copy of the
// current version's item file, by asking for the SHA-256 of a random nonce followed by a random
// range of the file, and rates the finger by the answer.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection and takes the item's lock file, held per open file, so that the threads of
// one process exclude each other as processes do.
#ifndef KARVELT_PUBLISH_HOLDING_PROOF_H_
#define KARVELT_PUBLISH_HOLDING_PROOF_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/store/holding_challenge.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/files.h"

namespace karvelt::publish {

// The largest range a holder answers for; a challenge asking more is refused unanswered, so a
// peer cannot make the holder hash whole large files.
inline constexpr std::int64_t kMaxHoldingChallengeRange = std::int64_t{1} << 20;

// Owner side. The next unused challenge made when the current version of the owned item `name`
// was published, now marked used, so that no challenge is sent twice. When none is left, a
// fresh one (not recorded) made from the local item file `data/local/<name>.aes`, provided it
// exists and has the length recorded for the version. nullopt when there is no such item, or
// when none is left and no local item file can stand in. Stops with status -2 when the node
// database is missing.
std::optional<store::HoldingChallenge> take_holding_challenge(std::string_view name);

// take_holding_challenge for each of `versions`, current versions of owned items as
// store::get_owned_versions gives them (one listed twice takes two challenges), in order. The
// recorded challenges are all taken in one write transaction, so that an audit of many fingers
// flushes to disk once; fresh ones are made afterwards for the items with none left.
std::vector<std::optional<store::HoldingChallenge>> take_holding_challenges(
    const std::vector<store::OwnedVersion>& versions);

// Holder side. The answer to a challenge over the held copy `copy`: the SHA-256 of the nonce's
// 16 bytes followed by the bytes `offset` .. `offset + length - 1` of the file, as 64 lowercase
// hex digits. Reads only that range. nullopt when the copy does not exist or ends before the
// range does, or when the challenge is malformed (a nonce that is not 32 hex digits, a negative
// offset, a length of 0 or above kMaxHoldingChallengeRange), or when the copy shrank while it was
// read. Throws std::filesystem::filesystem_error when the copy cannot be read or is not a regular
// file (a symbolic link in its place counts as none: it is not followed).
std::optional<std::string> answer_holding_challenge(const std::filesystem::path& copy,
                                                    std::string_view nonce, std::int64_t offset,
                                                    std::int64_t length);

// The same over `copy`, a held copy its holder has opened for reading (beneath its folder, so
// that no link of a folder on the way was followed); `name` names it in errors.
std::optional<std::string> answer_holding_challenge(const util::FileDescriptor& copy,
                                                    const std::filesystem::path& name,
                                                    std::string_view nonce, std::int64_t offset,
                                                    std::int64_t length);

// Owner side. Whether `answer` is the answer of `challenge` (nullopt, as from a holder that
// could not answer, fails), rated for finger `finger_id` with
// store::update_finger_data_integrity_quality either way.
bool check_holding_answer(std::int64_t finger_id, const store::HoldingChallenge& challenge,
                          const std::optional<std::string>& answer);

// A holding challenge over the tree of a version: `pieces` pieces drawn from a fresh random
// nonce (integrity::challenged_pieces), and what the answer is checked against, the root (hex)
// and the length recorded for the version. Made afresh for every audit: they never run out,
// and need no local item file.
struct TreeChallenge {
  Bytes nonce;
  std::int64_t pieces = 0;
  std::string root;
  std::int64_t length = 0;
};

// The pieces a tree challenge names: the setting audit_pieces (16 by default), held to 1 ..
// integrity::kMaxProofPieces. A copy that lost a share p of its pieces answers one challenge
// right with a chance of (1 - p)^K at most, so it fails an audit with a chance of at least
// 1 - (1 - p)^K.
std::int64_t audit_pieces();

// A fresh tree challenge of `version`, a current version of an owned item, when a tree is
// recorded for it; nullopt for a version recorded before trees.
std::optional<TreeChallenge> make_tree_challenge(const store::OwnedVersion& version);

// A holder's answer (nullopt when it had none) to a challenge taken for finger `finger_id`; for
// a tree challenge (`tree`), the holder's proof instead, empty when it had none.
struct HoldingAnswer {
  std::int64_t finger_id = 0;
  store::HoldingChallenge challenge;
  std::optional<std::string> answer;
  std::optional<TreeChallenge> tree = std::nullopt;
  Bytes proof = {};
};

// check_holding_answer for each of `answers`, all rated in one transaction; whether each passed,
// in order. An answer to a tree challenge passes when its proof holds (integrity::proof_holds).
std::vector<bool> check_holding_answers(const std::vector<HoldingAnswer>& answers);

}  // namespace karvelt::publish

#endif  // KARVELT_PUBLISH_HOLDING_PROOF_H_
