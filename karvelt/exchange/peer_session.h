// The asking side of an exchange between two nodes: swicharoos and holding challenges run by the
// node this process serves against another node's answering side (exchange/peer_server.h). The
// other side's claims are checked, never trusted: it proves the key it introduces before
// anything else (exchange/peer_identity.h), only the copy it offered and this node's decision
// accepted is taken, through receive_held_copy with all its refusals, and this node's finger is
// recorded only once the other side confirmed the very copy sent and its own copy was taken.
//
// Threads: a PeerSession belongs to one thread at a time; sessions may run on several threads at
// once, each call opening its own database connection.
#ifndef KARVELT_EXCHANGE_PEER_SESSION_H_
#define KARVELT_EXCHANGE_PEER_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvelt/exchange/peer_copy.h"
#include "karvelt/exchange/peer_frame.h"
#include "karvelt/exchange/peer_identity.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/exchange/restore.h"
#include "karvelt/publish/holding_proof.h"
#include "karvelt/store/holding_challenge.h"
#include "karvelt/store/swicharoo_refusal.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"

namespace karvelt::exchange {

class Offer;

enum class SwicharooOutcome {
  kDone,             // both copies placed and both fingers recorded
  kNothingToOffer,   // this node has no item that needs a finger at the other node
  kNoOfferInReturn,  // the other node has none for this node, or refused (the reason)
  kRefusedTheirs,    // this node's decision refused the other node's file (the refusal line)
  kOursRefused,      // the other node did not take this node's copy (the reason)
  kTheirsRefused,    // this node did not take the other node's copy, or the other node did not
                     // hand it out (the reason); no finger is recorded on either side
  kRefreshed,        // the other node's older copy of `ours` was replaced, the finger raised
  kRefreshRefused,   // the other node did not take the current version of `ours` (the reason)
};

struct SwicharooResult {
  SwicharooOutcome outcome = SwicharooOutcome::kDone;
  std::string ours;        // the name of this node's item offered, when there was one
  std::string theirs;      // the name of the other node's item offered, when there was one
  std::int64_t bytes = 0;  // bytes of both copies that went through
  // One line: for kRefusedTheirs this node's denial described (store::describe_denial), else the
  // other node's reason as it gave it.
  std::string reason;
  // kRefusedTheirs: the test of this node's decision that refused, with its figures.
  std::optional<store::SwicharooDenial> denial;
  // True when `ours` is passed over for the rest of the conversation because of this outcome:
  // another of this node's items may still be exchanged, and the next round tries it.
  bool passed_over = false;
};

// A holding challenge over the other node's copy of this node's item `name`.
struct HeldChallenge {
  std::string name;
  store::HoldingChallenge challenge;
};

// A holding challenge over the tree of the other node's copy of this node's item `name`.
struct HeldTreeChallenge {
  std::string name;
  publish::TreeChallenge challenge;
};

// Challenges sent ahead of their answers; the answers of a window (at most 73 bytes each) stay
// below the smallest pipe buffer, 4 KiB.
inline constexpr std::size_t kChallengeWindow = 32;

// How asking for a copy back ended: restored (or found wrong) through restore_item_file, or
// refused by the other node with its reason.
struct ReturnedCopy {
  std::optional<RestoreResult> result;
  std::string reason;
};

class PeerSession {
 public:
  // `channel`: what the transport tells of the other side (peer_identity.h); nothing on a pipe.
  PeerSession(util::ByteSource& in, util::ByteSink& out, PeerChannel channel = {})
      : reader_(in), out_(out), channel_(std::move(channel)) {}

  // Introduces both nodes to each other and proves both identities; call first. This side
  // checks the other's introduction (introduction_refusal), signs its proof only then, and
  // checks the other's proof, which the other side gives only once it checked this one. The
  // other node as it introduced and proved itself. Throws PeerProtocolError with the reason
  // when either side refuses the other.
  const PeerNode& hello();
  // The other node's whole introduction, once hello() returned: its signed address and the ip it
  // sees this node at too.
  const Hello& introduction() const { return hello_; }

  // One swicharoo: this node's offer (the offer search for the other node's key), the other
  // node's offer in return, this node's decision (do_accept_swicharoo, its refusal line in
  // `reason`), this node's copy placed there, the other node's copy taken in, then this node's
  // finger recorded and the other node's copy confirmed, for its finger (neither when this node
  // does not take the other node's copy). Throws PeerProtocolError
  // when the other side breaks the protocol or goes away, and integrity::IntegrityError for a
  // damaged local item file.
  //
  // An item of this node refused in a way another item may not be (the other node's decision on
  // its size, the other node's refusal of its copy, this node's MAX_DOUBLE refusal of theirs) is
  // passed over for the rest of the conversation (`passed_over`), so that the next swicharoo
  // offers another; a refusal that would meet every item (the other node has nothing to offer,
  // this node's space or largest file refuses theirs, theirs is not taken here) passes over none.
  SwicharooResult swicharoo(const CopyProgress& progress);

  // Replaces the other node's copy of one of this node's items that it holds at an older version
  // (store::get_dataid_with_stale_finger) by the current version, without a swicharoo: announced,
  // sent once the other node asks for it, taken there as any copy (receive_held_copy, the replaced
  // copy counted as freed), and the finger raised to the version placed (record_placement).
  // kRefreshed, kRefreshRefused (the item passed over), or kNothingToOffer when no item is stale
  // there. Throws as swicharoo().
  SwicharooResult refresh(const CopyProgress& progress);

  // One round of an exchange: refresh() while an item is stale at the other node, then
  // swicharoo().
  SwicharooResult next_round(const CopyProgress& progress);

  // The other node's answers to `challenges`, over its copies of this node's items, appended to
  // `answers` in order as they come (nullopt where it has none): after a PeerProtocolError,
  // `answers` holds those that came before. The challenges go out in windows of
  // kChallengeWindow, each sent before its answers are read, so that the two sides do not wait
  // for each other once per challenge; a window's answers fit in any pipe's buffer, so the other
  // side never blocks writing them while this side is still writing.
  void ask(const std::vector<HeldChallenge>& challenges,
           std::vector<std::optional<std::string>>& answers);

  // The other node's proofs for `challenges`, appended to `proofs` in order as they come (empty
  // where it has none), as ask() does. A proof may be far larger than a pipe's buffer, so a
  // window holds only as many challenges as fit in the smallest one (4 KiB) beside it: the
  // other side may block writing a proof while this side still writes the window.
  void prove(const std::vector<HeldTreeChallenge>& challenges, std::vector<Bytes>& proofs);

  // Asks the other node for the copy it holds of this node's item `name` and restores the item
  // file from it (restore_item_file: only a copy of the recorded length and SHA-256 replaces
  // anything); the rest of a copy the restore did not read is read past. Throws
  // PeerProtocolError when the other side sends another copy than asked or breaks off.
  ReturnedCopy take_back(const std::string& name, const CopyProgress& progress);

  // Asks for the copy held of `name` as take_back does and hands it to `take` with the size the
  // other node declared; the rest `take` did not read is read past. Returns the other node's
  // refusal reason, or nullopt once `take` returned. Throws as take_back does.
  std::optional<std::string> read_back(
      const std::string& name, const CopyProgress& progress,
      const std::function<void(util::ByteSource& copy, std::uint64_t size)>& take);

 private:
  bool place_ours(Offer& offer, SwicharooResult& result, const CopyProgress& progress);
  void pass_over(std::int64_t dataid, SwicharooResult& result);
  bool take_theirs(const CopyInfo& offered, SwicharooResult& result, const CopyProgress& progress);

  FrameReader reader_;
  PeerSink out_;
  PeerChannel channel_;
  Hello hello_;
  PeerNode peer_;
  // This node's items refused in this conversation, not offered again.
  std::vector<std::int64_t> passed_over_;
};

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_SESSION_H_
