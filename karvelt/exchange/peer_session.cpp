#include "karvelt/exchange/peer_session.h"

#include <algorithm>

#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_offer.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/util/hex_internal.h"
#include "karvelt/util/log.h"

namespace karvelt::exchange {
namespace {

// This node's decision on the other node's file: its denial, whose line is logged as the
// decision logs it. The decision is asked directly rather than through a log sink of this call's
// own, which would take the host's sink away.
std::optional<store::SwicharooDenial> denial_of(std::int64_t ours, std::int64_t theirs) {
  std::optional<store::SwicharooDenial> denial =
      store::internal::SwicharooDecision().denial(ours, theirs);
  if (denial) util::log_line(util::LogLevel::kInformation, store::refusal_line(denial->refusal));
  return denial;
}

SwicharooResult nothing_to_offer() {
  SwicharooResult result;
  result.outcome = SwicharooOutcome::kNothingToOffer;
  return result;
}

// True when the other node's reason for offering nothing holds whatever this node proposes.
bool refuses_every_item(std::string_view reason) {
  return reason == kNoItemToOffer || reason == kUnreadableItem;
}

}  // namespace

const PeerNode& PeerSession::hello() {
  Hello asker = introduce_this_node(channel_.seen_ip);
  send_message(out_, asker);
  Hello answerer = expect_message<Hello>(reader_);
  if (std::optional<std::string> refusal =
          introduction_refusal(answerer, asker.node.key, channel_)) {
    throw PeerProtocolError(*refusal);
  }
  const ProofContext context{std::move(asker), std::move(answerer), channel_.binding};
  send_message(out_, Proof{prove_identity(PeerRole::kAsker, context)});
  const Proof proof = expect_message<Proof>(reader_);
  if (!proof_holds(PeerRole::kAnswerer, context, proof.signature)) {
    throw PeerProtocolError(kProofRefused);
  }
  hello_ = context.answerer;
  peer_ = hello_.node;
  return peer_;
}

void PeerSession::pass_over(std::int64_t dataid, SwicharooResult& result) {
  passed_over_.push_back(dataid);
  result.passed_over = true;
}

SwicharooResult PeerSession::next_round(const CopyProgress& progress) {
  SwicharooResult refreshed = refresh(progress);
  if (refreshed.outcome != SwicharooOutcome::kNothingToOffer) return refreshed;
  return swicharoo(progress);
}

SwicharooResult PeerSession::refresh(const CopyProgress& progress) {
  const std::int64_t dataid = store::get_dataid_with_stale_finger(peer_.key, passed_over_);
  const std::optional<std::string> name = store::get_link_data_by_dataid(dataid).name;
  if (dataid == 0 || !name) return nothing_to_offer();
  SwicharooResult result;
  result.ours = *name;
  std::optional<Offer> offer = Offer::open(result.ours);
  if (!offer) return nothing_to_offer();
  const std::int64_t placed_version = offer->info().version;
  // Announced first: the other side asks for the bytes only when it would take them.
  send_message(out_, Refresh{offer->info()});
  std::optional<Frame> reply = reader_.next();
  if (!reply) throw PeerProtocolError(kConversationEnded);
  if (reply->kind == FrameKind::kRefused) {
    result.reason = decode<Refused>(reply->payload).reason;
  } else if (reply->kind != FrameKind::kGive || decode<Give>(reply->payload).name != result.ours) {
    throw PeerProtocolError("the other side sent an unexpected message");
  }
  if (reply->kind == FrameKind::kRefused || !place_ours(*offer, result, progress)) {
    result.outcome = SwicharooOutcome::kRefreshRefused;
    pass_over(dataid, result);
    return result;
  }
  offer.reset();
  if (!record_placement(Holder{peer_.ip, peer_.port, peer_.key}, result.ours, placed_version)) {
    throw PeerProtocolError("the other node cannot be a known node of this one");
  }
  result.outcome = SwicharooOutcome::kRefreshed;
  return result;
}

SwicharooResult PeerSession::swicharoo(const CopyProgress& progress) {
  SwicharooResult result;
  const std::int64_t dataid =
      store::search_dataid_needing_current_finger(0, peer_.key, passed_over_).dataid;
  const std::optional<std::string> name = store::get_link_data_by_dataid(dataid).name;
  if (dataid == 0 || !name) return nothing_to_offer();
  result.ours = *name;
  // Kept open until it is sent: the copy sent is the one proposed, whatever is published
  // meanwhile.
  std::optional<Offer> offer = Offer::open(result.ours);
  if (!offer) return nothing_to_offer();
  send_message(out_, Proposal{offer->info().size});
  std::optional<Frame> reply = reader_.next();
  if (!reply) throw PeerProtocolError(kConversationEnded);
  if (reply->kind == FrameKind::kNoOffer) {
    result.outcome = SwicharooOutcome::kNoOfferInReturn;
    result.reason = decode<NoOffer>(reply->payload).reason;
    if (!refuses_every_item(result.reason)) pass_over(dataid, result);
    return result;
  }
  if (reply->kind != FrameKind::kOffer) {
    throw PeerProtocolError("the other side sent an unexpected message");
  }
  const CopyInfo theirs = decode<OfferInReturn>(reply->payload).copy;
  result.theirs = theirs.name;
  if (theirs.owner_key != peer_.key || theirs.size < 0) {
    throw PeerProtocolError("the other side offered a copy that is not its own");
  }
  if (std::optional<store::SwicharooDenial> denial = denial_of(offer->info().size, theirs.size)) {
    result.outcome = SwicharooOutcome::kRefusedTheirs;
    result.reason = store::describe_denial(*denial, "this node");
    // Only the comparison with this node's file depends on the item offered.
    if (denial->refusal == store::SwicharooRefusal::kMoreThanTwice) pass_over(dataid, result);
    result.denial = denial;
    return result;
  }
  // Both copies are placed before either finger is recorded: a run cut short leaves copies
  // without fingers, which the next run confirms once their bytes came again.
  const std::int64_t placed_version = offer->info().version;
  if (!place_ours(*offer, result, progress)) {
    pass_over(dataid, result);
    return result;
  }
  // Closed now: an open file would make a publication's rename fail on Windows.
  offer.reset();
  if (!take_theirs(theirs, result, progress)) return result;
  if (!record_placement(Holder{peer_.ip, peer_.port, peer_.key}, result.ours, placed_version)) {
    throw PeerProtocolError("the other node cannot be a known node of this one");
  }
  send_message(out_, Placed{theirs.name, theirs.version});
  expect_message<Recorded>(reader_);
  return result;
}

// Sends this node's copy, as the half of a swicharoo or as a refresh; true once the other side
// confirms that very copy.
bool PeerSession::place_ours(Offer& offer, SwicharooResult& result, const CopyProgress& progress) {
  const CopyInfo info = offer.info();
  send_message(out_, CopyFollows{info});
  CountingSource counted(offer, copy_stream_bytes(info), progress);
  send_copy(out_, counted);
  result.bytes += info.size;
  std::optional<Frame> reply = reader_.next();
  if (reply && reply->kind == FrameKind::kRefused) {
    result.outcome = SwicharooOutcome::kOursRefused;
    result.reason = decode<Refused>(reply->payload).reason;
    return false;
  }
  if (!reply || reply->kind != FrameKind::kPlaced) {
    throw PeerProtocolError("the other side did not confirm the copy");
  }
  if (decode<Placed>(reply->payload) != Placed{info.name, info.version}) {
    throw PeerProtocolError("the other side confirmed another copy than the one sent");
  }
  return true;
}

// Takes in the other node's copy, which must be the one it offered; true once it is held.
bool PeerSession::take_theirs(const CopyInfo& offered, SwicharooResult& result,
                              const CopyProgress& progress) {
  send_message(out_, Give{offered.name});
  std::optional<Frame> reply = reader_.next();
  if (!reply) throw PeerProtocolError(kConversationEnded);
  if (reply->kind == FrameKind::kRefused) {
    result.outcome = SwicharooOutcome::kTheirsRefused;
    result.reason = decode<Refused>(reply->payload).reason;
    return false;
  }
  if (reply->kind != FrameKind::kCopy) {
    throw PeerProtocolError("the other side sent an unexpected message");
  }
  const CopyInfo info = decode<CopyFollows>(reply->payload).copy;
  if (info != offered) throw PeerProtocolError("the other side sent another copy than it offered");
  const TakenCopy taken = take_framed_copy(reader_, info, progress);
  // The bytes of the item file that came, not the hashes of its pieces ahead of them.
  const std::uint64_t hashes = copy_stream_bytes(info) - static_cast<std::uint64_t>(info.size);
  result.bytes += static_cast<std::int64_t>(taken.bytes > hashes ? taken.bytes - hashes : 0);
  if (taken.failure) std::rethrow_exception(taken.failure);
  if (taken.refusal) {
    result.outcome = SwicharooOutcome::kTheirsRefused;
    result.reason = *taken.refusal;
    return false;
  }
  return true;
}

void PeerSession::ask(const std::vector<HeldChallenge>& challenges,
                      std::vector<std::optional<std::string>>& answers) {
  for (std::size_t start = 0; start < challenges.size(); start += kChallengeWindow) {
    const std::size_t end = std::min(challenges.size(), start + kChallengeWindow);
    for (std::size_t i = start; i < end; ++i) {
      const store::HoldingChallenge& challenge = challenges[i].challenge;
      send_message(
          out_, Challenge{challenges[i].name, challenge.nonce, challenge.offset, challenge.length});
    }
    for (std::size_t i = start; i < end; ++i) {
      answers.push_back(expect_message<Answer>(reader_).answer);
    }
  }
}

void PeerSession::prove(const std::vector<HeldTreeChallenge>& challenges,
                        std::vector<Bytes>& proofs) {
  // The smallest pipe buffer: the frames of one window never wait for the other side to read.
  constexpr std::size_t kWindowBytes = 4096;
  for (std::size_t start = 0; start < challenges.size();) {
    std::size_t end = start;
    for (std::size_t bytes = 0; end < challenges.size() && end - start < kChallengeWindow; ++end) {
      const HeldTreeChallenge& asked = challenges[end];
      const Bytes frame = encode(
          TreeChallenge{asked.name, util::to_hex(asked.challenge.nonce), asked.challenge.pieces});
      bytes += 5 + frame.size();
      if (bytes > kWindowBytes && end > start) break;
      write_frame(out_, FrameKind::kTreeChallenge, frame);
    }
    for (std::size_t i = start; i < end; ++i) {
      proofs.push_back(expect_message<TreeAnswer>(reader_).proof);
    }
    start = end;
  }
}

ReturnedCopy PeerSession::take_back(const std::string& name, const CopyProgress& progress) {
  std::optional<RestoreResult> result;
  std::optional<std::string> refused =
      read_back(name, progress, [&](util::ByteSource& copy, std::uint64_t /*size*/) {
        result = restore_item_file(name, copy);
      });
  if (refused) return {std::nullopt, std::move(*refused)};
  return {result, ""};
}

std::optional<std::string> PeerSession::read_back(
    const std::string& name, const CopyProgress& progress,
    const std::function<void(util::ByteSource& copy, std::uint64_t size)>& take) {
  send_message(out_, ReturnCopy{name});
  std::optional<Frame> reply = reader_.next();
  if (!reply) throw PeerProtocolError(kConversationEnded);
  if (reply->kind == FrameKind::kRefused) return decode<Refused>(reply->payload).reason;
  if (reply->kind != FrameKind::kCopy) {
    throw PeerProtocolError("the other side sent an unexpected message");
  }
  const CopyInfo info = decode<CopyFollows>(reply->payload).copy;
  if (info.name != name || info.owner_key != this_node().key || info.size < 0) {
    throw PeerProtocolError("the other side sent another copy than it was asked for");
  }
  FramedCopySource framed(reader_);
  CountingSource counted(framed, static_cast<std::uint64_t>(info.size), progress);
  take(counted, static_cast<std::uint64_t>(info.size));
  framed.drain();
  return std::nullopt;
}

}  // namespace karvelt::exchange
