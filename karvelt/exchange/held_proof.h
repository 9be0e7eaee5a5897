// Holder side of a holding proof over a hash tree: the pieces a challenge names, read from the
// copy held for an owner, with the hashes beside their paths read from the tree kept beside it.
//
// Threads: calls may run on several threads at once; a connection is used by one at a time.
#ifndef KARVELT_EXCHANGE_HELD_PROOF_H_
#define KARVELT_EXCHANGE_HELD_PROOF_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "karvelt/util/bytes.h"

namespace karvelt::store {
class Connection;
}  // namespace karvelt::store

namespace karvelt::exchange {

// The proof (integrity::prove_pieces) of `pieces` pieces drawn from `nonce` (64 lowercase hex
// digits) over the copy of `name` held for `owner_key`, looked up on `connection`. nullopt when
// no such copy is held, no tree of its version lies beside it (a copy taken without one, or a
// tree that does not fit the copy), or the challenge is malformed (another nonce, pieces not
// from 1 to integrity::kMaxProofPieces). The holder reads the pieces and one hash per level of
// the tree: its cost does not grow with the copy's size. Throws std::filesystem::filesystem_error
// when a file cannot be read.
std::optional<Bytes> answer_tree_challenge(store::Connection& connection,
                                           std::string_view owner_key, std::string_view name,
                                           std::string_view nonce, std::int64_t pieces);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_HELD_PROOF_H_
