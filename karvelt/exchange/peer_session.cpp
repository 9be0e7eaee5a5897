#include "karvelt/exchange/peer_session.h"

#include <algorithm>

#include "karvelt/crypto/passphrase_seal.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/exchange/peer_identity.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_offer.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/util/log.h"

namespace karvelt::exchange {
namespace {

// This node's decision on the other node's file: the line it refuses with, logged as the
// decision logs it, which is also the round's line. The decision is asked directly rather than
// through a log sink of this call's own, which would take the host's sink away.
std::optional<std::string> refusal_of(std::int64_t ours, std::int64_t theirs) {
  const std::optional<std::string_view> line =
      store::internal::SwicharooDecision().refusal(ours, theirs);
  if (!line) return std::nullopt;
  util::log_line(util::LogLevel::kInformation, *line);
  return std::string(*line);
}

}  // namespace

const PeerNode& PeerSession::hello() {
  Hello asker{this_node(), crypto::random_bytes(kNonceBytes)};
  write_frame(out_, FrameKind::kHello, encode_hello(asker));
  Hello answerer = decode_hello(reader_.expect(FrameKind::kHello).payload);
  if (std::optional<std::string> refusal = introduction_refusal(answerer.node, asker.node.key)) {
    throw PeerProtocolError(*refusal);
  }
  const ProofContext context{std::move(asker), std::move(answerer), binding_};
  write_frame(out_, FrameKind::kProof, encode_proof(prove_identity(PeerRole::kAsker, context)));
  const Bytes proof = decode_proof(reader_.expect(FrameKind::kProof).payload);
  if (!proof_holds(PeerRole::kAnswerer, context, proof)) throw PeerProtocolError(kProofRefused);
  peer_ = context.answerer.node;
  return peer_;
}

SwicharooResult PeerSession::swicharoo(const CopyProgress& progress) {
  SwicharooResult result;
  const std::int64_t dataid = store::get_dataid_needing_current_finger(0, peer_.key);
  const std::optional<std::string> name = store::get_link_data_by_dataid(dataid).name;
  if (dataid == 0 || !name) return {SwicharooOutcome::kNothingToOffer, "", "", 0, ""};
  result.ours = *name;
  // Kept open until it is sent: the copy sent is the one proposed, whatever is published
  // meanwhile.
  std::optional<Offer> offer = Offer::open(result.ours);
  if (!offer) return {SwicharooOutcome::kNothingToOffer, "", "", 0, ""};
  write_frame(out_, FrameKind::kPropose, FieldWriter().number(offer->info().size).bytes());
  std::optional<Frame> reply = reader_.next();
  if (!reply) throw PeerProtocolError(kConversationEnded);
  if (reply->kind == FrameKind::kNoOffer) {
    result.outcome = SwicharooOutcome::kNoOfferInReturn;
    result.reason = decode_reason(reply->payload);
    return result;
  }
  if (reply->kind != FrameKind::kOffer)
    throw PeerProtocolError("the other side sent an unexpected message");
  const CopyInfo theirs = decode_copy_info(reply->payload);
  result.theirs = theirs.name;
  if (theirs.owner_key != peer_.key || theirs.size < 0) {
    throw PeerProtocolError("the other side offered a copy that is not its own");
  }
  if (std::optional<std::string> line = refusal_of(offer->info().size, theirs.size)) {
    result.outcome = SwicharooOutcome::kRefusedTheirs;
    result.reason = std::move(*line);
    return result;
  }
  // Both copies are placed before either finger is recorded: a run cut short leaves copies
  // without fingers, which the next run confirms once their bytes came again.
  const std::int64_t placed_version = offer->info().version;
  if (!place_ours(*offer, result, progress)) return result;
  // Closed now: an open file would make a publication's rename fail on Windows.
  offer.reset();
  if (!take_theirs(theirs, result, progress)) return result;
  if (!record_placement(Holder{peer_.ip, peer_.port, peer_.key}, result.ours, placed_version)) {
    throw PeerProtocolError("the other node cannot be a known node of this one");
  }
  write_frame(out_, FrameKind::kPlaced,
              FieldWriter().text(theirs.name).number(theirs.version).bytes());
  reader_.expect(FrameKind::kRecorded);
  return result;
}

// Sends this node's copy; true once the other side confirms that very copy.
bool PeerSession::place_ours(Offer& offer, SwicharooResult& result, const CopyProgress& progress) {
  const CopyInfo info = offer.info();
  write_frame(out_, FrameKind::kCopy, encode_copy_info(info));
  CountingSource counted(offer, static_cast<std::uint64_t>(info.size), progress);
  send_copy(out_, counted);
  result.bytes += info.size;
  std::optional<Frame> reply = reader_.next();
  if (reply && reply->kind == FrameKind::kRefused) {
    result.outcome = SwicharooOutcome::kOursRefused;
    result.reason = decode_reason(reply->payload);
    return false;
  }
  if (!reply || reply->kind != FrameKind::kPlaced) {
    throw PeerProtocolError("the other side did not confirm the copy");
  }
  FieldReader fields(reply->payload);
  const std::string name = fields.text(kMaxNameField);
  const std::int64_t version = fields.number();
  fields.end();
  if (name != info.name || version != info.version) {
    throw PeerProtocolError("the other side confirmed another copy than the one sent");
  }
  return true;
}

// Takes in the other node's copy, which must be the one it offered; true once it is held.
bool PeerSession::take_theirs(const CopyInfo& offered, SwicharooResult& result,
                              const CopyProgress& progress) {
  write_frame(out_, FrameKind::kGive, FieldWriter().text(offered.name).bytes());
  std::optional<Frame> reply = reader_.next();
  if (!reply) throw PeerProtocolError(kConversationEnded);
  if (reply->kind == FrameKind::kRefused) {
    result.outcome = SwicharooOutcome::kTheirsRefused;
    result.reason = decode_reason(reply->payload);
    return false;
  }
  if (reply->kind != FrameKind::kCopy)
    throw PeerProtocolError("the other side sent an unexpected message");
  const CopyInfo info = decode_copy_info(reply->payload);
  if (info != offered) throw PeerProtocolError("the other side sent another copy than it offered");
  const TakenCopy taken = take_framed_copy(reader_, info, progress);
  result.bytes += static_cast<std::int64_t>(taken.bytes);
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
      FieldWriter fields;
      fields.text(challenges[i].name).text(challenge.nonce);
      fields.number(challenge.offset).number(challenge.length);
      write_frame(out_, FrameKind::kChallenge, fields.bytes());
    }
    for (std::size_t i = start; i < end; ++i) {
      const Frame reply = reader_.expect(FrameKind::kAnswer);
      FieldReader answer(reply.payload);
      std::string text = answer.text(64);
      answer.end();
      answers.push_back(text.empty() ? std::nullopt : std::optional(std::move(text)));
    }
  }
}

}  // namespace karvelt::exchange
