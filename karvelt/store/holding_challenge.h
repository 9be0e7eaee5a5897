// Challenges by which the owner of an item checks that a finger still holds its copy: each one
// names a range of one version's item file and a nonce, and keeps the SHA-256 that only a true
// copy gives.
//
// Threads: a call that takes a Connection runs on it, so on one thread at a time as a connection is
// used; the calls that take none open their own and may run on several threads at once.
#ifndef KARVELT_STORE_HOLDING_CHALLENGE_H_
#define KARVELT_STORE_HOLDING_CHALLENGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvelt::store {

class Connection;

// One challenge of the version of owned item `dataid` encrypted from counter start `iv`.
struct HoldingChallenge {
  std::int64_t dataid = 0;
  std::int64_t iv = 0;
  // 32 lowercase hex digits: 16 random bytes, hashed ahead of the range.
  std::string nonce;
  // The range of the item file, in bytes.
  std::int64_t offset = 0;
  std::int64_t length = 0;
  // 64 lowercase hex digits: SHA-256 of the nonce's bytes followed by the range's bytes.
  std::string answer;

  friend bool operator==(const HoldingChallenge&, const HoldingChallenge&) = default;
};

// Creates the table holding_challenge when the database lacks it, in the caller's transaction.
void create_holding_challenge_table(Connection& connection);

// Records `challenges` as unused, each numbered after those already recorded for its version.
// Creates the table when the database lacks it. Runs in the caller's transaction, so that the
// challenges are committed together with the version they belong to.
void record_holding_challenges(Connection& connection,
                               const std::vector<HoldingChallenge>& challenges);

// The unused challenge of (`dataid`, `iv`) recorded first, now marked used, or nullopt when
// none is left (or the table does not exist). REQUIRES: called inside a BEGIN IMMEDIATE
// transaction, so that two processes never take the same challenge.
std::optional<HoldingChallenge> take_holding_challenge(Connection& connection, std::int64_t dataid,
                                                       std::int64_t iv);

// How many challenges of (`dataid`, `iv`) are still unused; 0 without the table.
std::int64_t count_unused_holding_challenges(Connection& connection, std::int64_t dataid,
                                             std::int64_t iv);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_HOLDING_CHALLENGE_H_
