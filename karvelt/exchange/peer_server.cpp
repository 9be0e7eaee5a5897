#include "karvelt/exchange/peer_server.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/held_proof.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/exchange/peer_copy.h"
#include "karvelt/exchange/peer_identity.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/exchange/peer_records.h"
#include "karvelt/publish/accept_swicharoo.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_offer.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/util/log.h"

namespace karvelt::exchange {
namespace {

// What the asker is told when this node fails to store its copy: the local reason stays in the
// host's log.
constexpr const char* kCannotStore = "the copy cannot be stored here";
// What the asker is told when it sends a copy under another owner's key.
constexpr const char* kNotTheSendersCopy = "the copy is not of the node that sends it";

// One swicharoo as far as it went: the asker proposed `their_size`, this side offered `offered`.
struct Swicharoo {
  std::int64_t their_size = 0;
  CopyInfo offered;
  bool taken = false;  // the asker's copy is held here
  bool sent = false;   // this side's copy was handed out
};

class PeerServer {
 public:
  PeerServer(util::ByteSource& in, util::ByteSink& out, const PeerChannel& channel, Served& served)
      : reader_(in), out_(out), channel_(channel), served_(served) {}
  void run();

 private:
  void introduce(std::span<const std::uint8_t> payload);
  void check_proof(const Proof& proof);
  [[noreturn]] void end_with(const std::string& reason);
  void answer(const Frame& frame);
  void propose(const Proposal& proposal);
  void take_copy(const CopyInfo& info);
  void refresh(const CopyInfo& info);
  void take_refresh(const CopyInfo& info);
  std::optional<std::string> take_in(const CopyInfo& info);
  void give(const Give& request);
  void placed(const Placed& confirmed);
  void challenge(const Challenge& asked);
  void tree_challenge(const TreeChallenge& asked);
  void return_copy(const ReturnCopy& asked);
  template <typename Message>
  void reply(const Message& message) {
    send_message(out_, message);
  }
  void refuse(std::string reason) { reply(Refused{std::move(reason)}); }
  void no_offer(std::string reason) { reply(NoOffer{std::move(reason)}); }

  FrameReader reader_;
  // A failed write ends the conversation at once: a copy being handed out to an asker that
  // stopped reading is not taken for an unreadable item file, which would wait again.
  PeerSink out_;
  const PeerChannel& channel_;
  Served& served_;
  // Both introductions, once the asker's came.
  std::optional<ProofContext> context_;
  // The asker, once it proved its key.
  std::optional<PeerNode> peer_;
  std::optional<Swicharoo> swicharoo_;
  // A refresh this side asked the asker to send, until its copy came.
  std::optional<CopyInfo> refresh_;
  // Kept open for the challenges of an audit, which come one after another.
  std::optional<store::Connection> database_;
};

void PeerServer::run() {
  while (std::optional<Frame> frame = reader_.next()) {
    if (frame->kind == FrameKind::kHello) {
      // One identity per conversation: a second one would have the copy sent to one node
      // confirmed, and its finger recorded, for another.
      if (context_) throw PeerProtocolError("the other side introduced itself twice");
      introduce(frame->payload);
    } else if (!context_) {
      throw PeerProtocolError("the other side did not introduce itself");
    } else if (!peer_) {
      if (frame->kind != FrameKind::kProof) end_with("the other side did not prove its identity");
      check_proof(decode<Proof>(frame->payload));
    } else {
      answer(*frame);
    }
  }
}

void PeerServer::end_with(const std::string& reason) {
  refuse(reason);
  throw PeerProtocolError(reason);
}

// This side introduces itself in return, with its own nonce for the asker to sign; it signs
// nothing before the asker has proved its key, so that no stranger gets a signature of it.
void PeerServer::introduce(std::span<const std::uint8_t> payload) {
  Hello asker;
  try {
    asker = decode<Hello>(payload);
  } catch (const PeerProtocolError& e) {
    // A node of a previous form is told why, so its operator sees a reason, not a broken
    // conversation.
    for (const char* form : {kPreviousForm, kFormBeforeTrees, kOtherPieces}) {
      if (std::string_view(e.what()) == form) end_with(form);
    }
    throw;
  }
  Hello answerer = introduce_this_node(channel_.seen_ip);
  if (std::optional<std::string> refusal =
          introduction_refusal(asker, answerer.node.key, channel_)) {
    end_with(*refusal);
  }
  context_ = ProofContext{std::move(asker), std::move(answerer), channel_.binding};
  reply(context_->answerer);
}

void PeerServer::check_proof(const Proof& proof) {
  if (!proof_holds(PeerRole::kAsker, *context_, proof.signature)) end_with(kProofRefused);
  reply(Proof{prove_identity(PeerRole::kAnswerer, *context_)});
  peer_ = context_->asker.node;
  if (channel_.certificate_key) record_proven_node(context_->asker, std::nullopt);
}

void PeerServer::answer(const Frame& frame) {
  switch (frame.kind) {
    case FrameKind::kPropose:
      return propose(decode<Proposal>(frame.payload));
    case FrameKind::kCopy: {
      const CopyInfo info = decode<CopyFollows>(frame.payload).copy;
      if (refresh_ && *refresh_ == info) return take_refresh(info);
      return take_copy(info);
    }
    case FrameKind::kGive:
      return give(decode<Give>(frame.payload));
    case FrameKind::kPlaced:
      return placed(decode<Placed>(frame.payload));
    case FrameKind::kChallenge:
      return challenge(decode<Challenge>(frame.payload));
    case FrameKind::kTreeChallenge:
      return tree_challenge(decode<TreeChallenge>(frame.payload));
    case FrameKind::kReturn:
      return return_copy(decode<ReturnCopy>(frame.payload));
    case FrameKind::kRefresh:
      return refresh(decode<Refresh>(frame.payload).copy);
    default:
      throw PeerProtocolError("the other side sent an unexpected message");
  }
}

// The asker offers a copy of `size` bytes: this side picks its own offer for the asker as the
// offer search does, which already asked this node's decision. A proposal starts a new
// swicharoo: whatever the previous one left open is dropped, but not a copy handed out and not
// confirmed. Its finger is missing, so the offer search would offer that item again, and an
// asker paying with empty copies of ever newer versions would pull the whole file once per
// proposal; an asker that does not take the copy ends its run instead.
void PeerServer::propose(const Proposal& proposal) {
  const std::int64_t their_size = proposal.size;
  if (their_size < 0) throw PeerProtocolError("the other side proposed a negative size");
  if (swicharoo_ && swicharoo_->sent) end_with("the copy handed out was not confirmed");
  swicharoo_.reset();
  const store::OfferSearch found =
      store::search_dataid_needing_current_finger(their_size, peer_->key);
  // The asker is told what of its size this node's decision refused: it may have a smaller item.
  if (found.denial) return no_offer(store::describe_denial(*found.denial, "the other node"));
  const std::optional<std::string> name = store::get_link_data_by_dataid(found.dataid).name;
  if (found.dataid == 0 || !name) return no_offer(kNoItemToOffer);
  try {
    const std::optional<Offer> offer = Offer::open(*name);
    if (!offer || !publish::do_accept_swicharoo(offer->info().size, their_size)) {
      return no_offer(kNoItemToOffer);
    }
    swicharoo_ = Swicharoo{their_size, offer->info()};
  } catch (const std::exception& e) {
    util::log_line(util::LogLevel::kInformation, e.what());
    return no_offer(kUnreadableItem);
  }
  reply(OfferInReturn{swicharoo_->offered});
}

// The asker's half of the swicharoo agreed: a copy of one of its items, of the size it proposed,
// held only when receive_held_copy takes it (or holds that version already and its bytes came
// again in full).
void PeerServer::take_copy(const CopyInfo& info) {
  if (!swicharoo_ || swicharoo_->taken) {
    throw PeerProtocolError("the other side sent a copy that was not agreed");
  }
  std::optional<std::string> refusal;
  if (info.owner_key != peer_->key) {
    refusal = kNotTheSendersCopy;
  } else if (info.size != swicharoo_->their_size) {
    refusal = "the copy is not of the size proposed";
  }
  if (refusal) {
    FramedCopySource(reader_).drain();
  } else {
    refusal = take_in(info);
  }
  if (refusal) {
    swicharoo_.reset();
    return refuse(*refusal);
  }
  swicharoo_->taken = true;
  reply(Placed{info.name, info.version});
}

// Takes in the copy whose bytes follow through receive_held_copy: nullopt once it is held, else
// the refusal the asker is told.
std::optional<std::string> PeerServer::take_in(const CopyInfo& info) {
  const TakenCopy taken = take_framed_copy(reader_, info, {});
  if (!taken.failure) return taken.refusal;
  try {
    std::rethrow_exception(taken.failure);
  } catch (const std::exception& e) {
    util::log_line(util::LogLevel::kInformation,
                   "Cannot store the copy of [" + info.name + "]: " + e.what());
  }
  return kCannotStore;
}

// A new version of a copy held here for the asker, announced without its bytes: asked for (with a
// Give) only when it would replace a copy held here for the asker and is not above this node's
// largest copy, so that an owner does not send a whole file in vain each run. Taken outside any
// swicharoo, since it replaces a copy this node agreed to hold.
void PeerServer::refresh(const CopyInfo& info) {
  refresh_.reset();
  if (info.owner_key != peer_->key) return refuse(kNotTheSendersCopy);
  if (store::get_shared_data_id_by_name_and_rsapub(info.name, peer_->key) == 0) {
    return refuse(kNoCopyHeld);
  }
  if (const std::optional<store::SwicharooDenial> denial =
          store::internal::SwicharooDecision().size_denial(info.size)) {
    return refuse(store::describe_denial(*denial, "the other node"));
  }
  refresh_ = info;
  reply(Give{info.name});
}

// The copy of the refresh asked for: taken as any copy (an older version than the one held
// refused, the version held confirmed once its bytes came in full, the replaced copy counted as
// freed).
void PeerServer::take_refresh(const CopyInfo& info) {
  refresh_.reset();
  if (const std::optional<std::string> refusal = take_in(info)) return refuse(*refusal);
  reply(Placed{info.name, info.version});
}

// Hands out the copy offered, once, after the asker's copy was taken. A version published since
// the offer is not handed out in its place: the asker decided on the one offered.
void PeerServer::give(const Give& request) {
  const std::string& name = request.name;
  if (!swicharoo_ || swicharoo_->sent || swicharoo_->offered.name != name) {
    return refuse("that copy was not offered");
  }
  if (!swicharoo_->taken) {
    return refuse("no copy of yours was taken for it");
  }
  Swicharoo agreed = *swicharoo_;
  swicharoo_.reset();  // handed out once: whatever comes of it, this swicharoo gives no more
  std::optional<Offer> offer;
  try {
    offer = Offer::open(name);
  } catch (const std::exception& e) {
    util::log_line(util::LogLevel::kInformation, e.what());
    return refuse(kUnreadableItem);
  }
  if (!offer) return refuse("that item is gone");
  if (offer->info() != agreed.offered) {
    return refuse("that item changed since it was offered");
  }
  reply(CopyFollows{agreed.offered});
  try {
    send_copy(out_, *offer);
  } catch (const PeerProtocolError&) {
    throw;
  } catch (const std::exception& e) {
    util::log_line(util::LogLevel::kInformation, e.what());
    return;  // the asker was told by the abort
  }
  agreed.sent = true;
  swicharoo_ = agreed;
}

// The asker holds the copy handed out: its finger is recorded, at the version sent.
void PeerServer::placed(const Placed& confirmed) {
  if (!swicharoo_ || !swicharoo_->sent ||
      Placed{swicharoo_->offered.name, swicharoo_->offered.version} != confirmed) {
    return refuse("that copy was not sent");
  }
  swicharoo_.reset();
  const Holder holder{peer_->ip, peer_->port, peer_->key};
  if (!record_placement(holder, confirmed.name, confirmed.version)) {
    return refuse("the holder cannot be a known node");
  }
  reply(Recorded{});
  ++served_.swicharoos;
}

void PeerServer::challenge(const Challenge& asked) {
  Answer answer;
  try {
    if (!database_) database_ = store::open_node_database();
    answer.answer = answer_held_challenge(*database_, peer_->key, asked.name, asked.nonce,
                                          asked.offset, asked.length);
  } catch (const std::exception&) {
    answer.answer.reset();  // an unreadable copy answers nothing, as a missing one does
  }
  reply(answer);
  ++served_.challenges;
}

void PeerServer::tree_challenge(const TreeChallenge& asked) {
  TreeAnswer answer;
  try {
    if (!database_) database_ = store::open_node_database();
    answer.proof =
        answer_tree_challenge(*database_, peer_->key, asked.name, asked.nonce, asked.pieces)
            .value_or(Bytes{});
  } catch (const std::exception&) {
    answer.proof.clear();  // an unreadable copy or tree answers nothing, as a missing one does
  }
  reply(answer);
  ++served_.challenges;
}

// Sends back the copy held for the asker, which proved it owns it; only a copy held under its own
// key, so that no node reads another's copies.
void PeerServer::return_copy(const ReturnCopy& asked) {
  const std::int64_t shared_id =
      store::get_shared_data_id_by_name_and_rsapub(asked.name, peer_->key);
  const std::optional<std::filesystem::path> file = held_copy_file(peer_->key, asked.name);
  std::optional<CopyFileSource> copy;
  try {
    if (shared_id != 0 && file) copy = CopyFileSource::open(*file);
  } catch (const std::exception& e) {
    util::log_line(util::LogLevel::kInformation, e.what());
  }
  if (!copy) return refuse(kNoCopyHeld);
  const std::int64_t version = store::get_shared_data_version(shared_id);
  reply(CopyFollows{{peer_->key, asked.name, version, 0, static_cast<std::int64_t>(copy->size()),
                     std::nullopt, std::nullopt}});
  try {
    send_copy(out_, *copy);
  } catch (const PeerProtocolError&) {
    throw;
  } catch (const std::exception& e) {
    util::log_line(util::LogLevel::kInformation, e.what());  // the asker was told by the abort
    return;
  }
  ++served_.returned;
}

}  // namespace

void serve_peer(util::ByteSource& in, util::ByteSink& out, const PeerChannel& channel,
                Served* served) {
  Served uncounted;
  PeerServer(in, out, channel, served != nullptr ? *served : uncounted).run();
}

}  // namespace karvelt::exchange
