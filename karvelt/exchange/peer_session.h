// The asking side of an exchange between two nodes: swicharoos and holding challenges run by the
// node this process serves against another node's answering side (exchange/peer_server.h). The
// other side's claims are checked, never trusted: its copy goes through receive_held_copy with
// all its refusals, and a finger is recorded only when the other side confirms the very copy
// sent.
#ifndef KARVELT_EXCHANGE_PEER_SESSION_H_
#define KARVELT_EXCHANGE_PEER_SESSION_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

  // The other node's answer to `challenge` over its copy of this node's item `name`; nullopt
  // when it has none.
  std::optional<std::string> ask(const std::string& name, const store::HoldingChallenge& challenge);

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
