// The asking side of an exchange between two nodes: swicharoos and holding challenges run by the
// node this process serves against another node's answering side (exchange/peer_server.h). The
// other side's claims are checked, never trusted: its copy goes through receive_held_copy with
// all its refusals, and a finger is recorded only when the other side confirms the very copy
// sent.
#ifndef KARVELT_EXCHANGE_PEER_SESSION_H_
#define KARVELT_EXCHANGE_PEER_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "karvelt/exchange/peer_frame.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/store/holding_challenge.h"

namespace karvelt::exchange {

enum class SwicharooOutcome {
  kDone,             // both copies placed and both fingers recorded
  kNothingToOffer,   // this node has no item that needs a finger at the other node
  kNoOfferInReturn,  // the other node has none for this node, or refused (the reason)
  kRefusedTheirs,    // this node's decision refused the other node's file (the refusal line)
  kOursRefused,      // the other node did not take this node's copy (the reason)
  kTheirsRefused,    // this node did not take the other node's copy (the reason)
};

struct SwicharooResult {
  SwicharooOutcome outcome = SwicharooOutcome::kDone;
  std::string ours;        // the name of this node's item offered, when there was one
  std::string theirs;      // the name of the other node's item offered, when there was one
  std::int64_t bytes = 0;  // bytes of both copies that went through
  std::string reason;
};

// A holding challenge over the other node's copy of this node's item `name`.
struct HeldChallenge {
  std::string name;
  store::HoldingChallenge challenge;
};

// Challenges sent ahead of their answers; the answers of a window (at most 73 bytes each) stay
// below the smallest pipe buffer, 4 KiB.
inline constexpr std::size_t kChallengeWindow = 32;

// Told how far a copy is: bytes done and total.
using CopyProgress = std::function<void(std::uint64_t, std::uint64_t)>;

class PeerSession {
 public:
  PeerSession(util::ByteSource& in, util::ByteSink& out) : reader_(in), out_(out) {}

  // Introduces both nodes to each other; call first. The other node as it introduced itself.
  const PeerNode& hello();

  // One swicharoo: this node's offer (the offer search for the other node's key), the other
  // node's offer in return, this node's decision (do_accept_swicharoo, its refusal line in
  // `reason`), this node's copy placed there, the other node's copy taken in, then this node's
  // finger recorded and the other node's copy confirmed, for its finger. Throws PeerProtocolError
  // when the other side breaks the protocol or goes away, and publish::IntegrityError for a damaged
  // local item file.
  SwicharooResult swicharoo(const CopyProgress& progress);

  // The other node's answers to `challenges`, over its copies of this node's items, appended to
  // `answers` in order as they come (nullopt where it has none): after a PeerProtocolError,
  // `answers` holds those that came before. The challenges go out in windows of
  // kChallengeWindow, each sent before its answers are read, so that the two sides do not wait
  // for each other once per challenge; a window's answers fit in any pipe's buffer, so the other
  // side never blocks writing them while this side is still writing.
  void ask(const std::vector<HeldChallenge>& challenges,
           std::vector<std::optional<std::string>>& answers);

 private:
  bool place_ours(SwicharooResult& result, const CopyProgress& progress,
                  std::int64_t& placed_version);
  void take_theirs(const CopyInfo& offered, SwicharooResult& result, const CopyProgress& progress);

  FrameReader reader_;
  PeerSink out_;
  PeerNode peer_;
};

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_SESSION_H_
