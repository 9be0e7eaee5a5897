#include "karvelt/exchange/peer_session.h"

#include <algorithm>

#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/publish/accept_swicharoo.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_offer.h"
#include "karvelt/store/placement.h"
#include "karvelt/util/log.h"

namespace karvelt::exchange {
namespace {

// Counts a copy's bytes as they pass, for progress.
class CountingSource final : public util::ByteSource {
 public:
  CountingSource(util::ByteSource& inner, std::uint64_t total, const CopyProgress& progress)
      : inner_(inner), total_(total), progress_(progress) {}
  std::span<const std::uint8_t> next() override {
    const std::span<const std::uint8_t> piece = inner_.next();
    done_ += piece.size();
    if (progress_) progress_(done_, total_);
    return piece;
  }
  std::uint64_t done() const { return done_; }

 private:
  util::ByteSource& inner_;
  std::uint64_t total_;
  const CopyProgress& progress_;
  std::uint64_t done_ = 0;
};

// This node's decision on the other node's file, with the line it logs when it refuses.
std::optional<std::string> refusal_of(std::int64_t ours, std::int64_t theirs) {
  std::string line;
  util::set_log_sink([&line](util::LogLevel, std::string_view text) { line = text; });
  const bool accepted = publish::do_accept_swicharoo(ours, theirs);
  util::set_log_sink({});
  if (accepted) return std::nullopt;
  return line;
}

}  // namespace

const PeerNode& PeerSession::hello() {
  write_frame(out_, FrameKind::kHello, encode_node(this_node()));
  peer_ = decode_node(reader_.expect(FrameKind::kHello).payload);
  return peer_;
}

SwicharooResult PeerSession::swicharoo(const CopyProgress& progress) {
  SwicharooResult result;
  const std::int64_t dataid = store::get_dataid_needing_current_finger(0, peer_.key);
  const std::optional<std::string> name = store::get_link_data_by_dataid(dataid).name;
  if (dataid == 0 || !name) return {SwicharooOutcome::kNothingToOffer, "", "", 0, ""};
  result.ours = *name;
  const std::optional<Offer> offer = Offer::open(result.ours);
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
  // without fingers, which the next run confirms without copying them again.
  std::int64_t placed_version = 0;
  if (!place_ours(result, progress, placed_version)) return result;
  take_theirs(theirs, result, progress);
  if (!record_placement(Holder{peer_.ip, peer_.port, peer_.key}, result.ours, placed_version)) {
    throw PeerProtocolError("the other node cannot be a known node of this one");
  }
  if (result.outcome == SwicharooOutcome::kDone) {
    write_frame(out_, FrameKind::kPlaced,
                FieldWriter().text(theirs.name).number(theirs.version).bytes());
    reader_.expect(FrameKind::kRecorded);
  }
  return result;
}

// Sends this node's copy; true once the other side confirms that very copy.
bool PeerSession::place_ours(SwicharooResult& result, const CopyProgress& progress,
                             std::int64_t& placed_version) {
  std::optional<Offer> offer = Offer::open(result.ours);
  if (!offer) throw PeerProtocolError("the item offered is gone");
  const CopyInfo info = offer->info();
  write_frame(out_, FrameKind::kCopy, encode_copy_info(info));
  CountingSource counted(*offer, static_cast<std::uint64_t>(info.size), progress);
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
  placed_version = version;
  return true;
}

// Takes in the other node's copy, which must be the one it offered.
void PeerSession::take_theirs(const CopyInfo& offered, SwicharooResult& result,
                              const CopyProgress& progress) {
  write_frame(out_, FrameKind::kGive, FieldWriter().text(offered.name).bytes());
  const CopyInfo info = decode_copy_info(reader_.expect(FrameKind::kCopy).payload);
  if (info != offered) throw PeerProtocolError("the other side sent another copy than it offered");
  FramedCopySource bytes(reader_);
  CountingSource counted(bytes, static_cast<std::uint64_t>(info.size), progress);
  try {
    receive_held_copy(info, counted);
  } catch (const HeldCopyRefused& e) {
    if (!holds_copy_version(info)) {
      result.outcome = SwicharooOutcome::kTheirsRefused;
      result.reason = e.what();
    }
  } catch (const PeerProtocolError& e) {
    if (!bytes.aborted()) throw;
    result.outcome = SwicharooOutcome::kTheirsRefused;
    result.reason = e.what();
  }
  bytes.drain();
  result.bytes += static_cast<std::int64_t>(counted.done());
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
