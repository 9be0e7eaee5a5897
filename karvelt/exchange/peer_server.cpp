#include "karvelt/exchange/peer_server.h"

#include <optional>
#include <string>

#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/publish/accept_swicharoo.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_offer.h"
#include "karvelt/store/placement.h"

namespace karvelt::exchange {
namespace {

class PeerServer {
 public:
  PeerServer(util::ByteSource& in, util::ByteSink& out) : reader_(in), out_(out) {}
  void run();

 private:
  void answer(const Frame& frame);
  void propose(const Bytes& payload);
  void take_copy(const Bytes& payload);
  void give(const Bytes& payload);
  void placed(const Bytes& payload);
  void challenge(const Bytes& payload);
  void reply(FrameKind kind, const Bytes& payload) { write_frame(out_, kind, payload); }

  FrameReader reader_;
  util::ByteSink& out_;
  std::optional<PeerNode> peer_;
  std::optional<CopyInfo> offered_;
  std::optional<CopyInfo> sent_;
  // Kept open for the challenges of an audit, which come one after another.
  std::optional<store::Connection> database_;
};

void PeerServer::run() {
  while (std::optional<Frame> frame = reader_.next()) {
    if (frame->kind == FrameKind::kHello) {
      // One identity per conversation: a second one would have the copy sent to one node
      // confirmed, and its finger recorded, for another.
      if (peer_) throw PeerProtocolError("the other side introduced itself twice");
      peer_ = decode_node(frame->payload);
      reply(FrameKind::kHello, encode_node(this_node()));
    } else if (!peer_) {
      throw PeerProtocolError("the other side did not introduce itself");
    } else {
      answer(*frame);
    }
  }
}

void PeerServer::answer(const Frame& frame) {
  switch (frame.kind) {
    case FrameKind::kPropose:
      return propose(frame.payload);
    case FrameKind::kCopy:
      return take_copy(frame.payload);
    case FrameKind::kGive:
      return give(frame.payload);
    case FrameKind::kPlaced:
      return placed(frame.payload);
    case FrameKind::kChallenge:
      return challenge(frame.payload);
    default:
      throw PeerProtocolError("the other side sent an unexpected message");
  }
}

// The asker offers a copy of `size` bytes: this side picks its own offer for the asker as the
// offer search does, which already asked this node's decision.
void PeerServer::propose(const Bytes& payload) {
  FieldReader fields(payload);
  const std::int64_t their_size = fields.number();
  fields.end();
  if (their_size < 0) throw PeerProtocolError("the other side proposed a negative size");
  offered_.reset();
  const std::int64_t dataid = store::get_dataid_needing_current_finger(their_size, peer_->key);
  const std::optional<std::string> name = store::get_link_data_by_dataid(dataid).name;
  if (dataid == 0 || !name) return reply(FrameKind::kNoOffer, encode_reason("no item to offer"));
  try {
    const std::optional<Offer> offer = Offer::open(*name);
    if (!offer || !publish::do_accept_swicharoo(offer->info().size, their_size)) {
      return reply(FrameKind::kNoOffer, encode_reason("no item to offer"));
    }
    offered_ = offer->info();
  } catch (const Error& e) {
    return reply(FrameKind::kNoOffer, encode_reason(e.what()));
  }
  reply(FrameKind::kOffer, encode_copy_info(*offered_));
}

// A copy of one of the asker's items, held only when receive_held_copy takes it. The same version
// held already (a run cut short after the copy was placed) is confirmed without a second copy.
void PeerServer::take_copy(const Bytes& payload) {
  CopyInfo info = decode_copy_info(payload);
  FramedCopySource bytes(reader_);
  std::string refusal;
  if (info.owner_key != peer_->key) {
    refusal = "the copy is not of the node that sends it";
  } else {
    try {
      receive_held_copy(info, bytes);
    } catch (const HeldCopyRefused& e) {
      if (!holds_copy_version(info)) refusal = e.what();
    } catch (const PeerProtocolError& e) {
      if (!bytes.aborted()) throw;
      refusal = e.what();
    } catch (const std::exception& e) {
      refusal = e.what();
    }
  }
  bytes.drain();
  if (!refusal.empty()) return reply(FrameKind::kRefused, encode_reason(refusal));
  reply(FrameKind::kPlaced, FieldWriter().text(info.name).number(info.version).bytes());
}

// Hands out the copy offered, as it is now: the asker checks that it is the one offered.
void PeerServer::give(const Bytes& payload) {
  FieldReader fields(payload);
  const std::string name = fields.text(kMaxNameField);
  fields.end();
  if (!offered_ || offered_->name != name) {
    return reply(FrameKind::kRefused, encode_reason("that copy was not offered"));
  }
  std::optional<Offer> offer;
  try {
    offer = Offer::open(name);
  } catch (const Error& e) {
    return reply(FrameKind::kRefused, encode_reason(e.what()));
  }
  if (!offer) return reply(FrameKind::kRefused, encode_reason("that item is gone"));
  sent_ = offer->info();
  offered_.reset();
  reply(FrameKind::kCopy, encode_copy_info(*sent_));
  try {
    send_copy(out_, *offer);
  } catch (const Error&) {
    sent_.reset();  // the asker was told why by the abort
  }
}

// The asker holds the copy sent: its finger is recorded, at the version sent.
void PeerServer::placed(const Bytes& payload) {
  FieldReader fields(payload);
  const std::string name = fields.text(kMaxNameField);
  const std::int64_t version = fields.number();
  fields.end();
  if (!sent_ || sent_->name != name || sent_->version != version) {
    return reply(FrameKind::kRefused, encode_reason("that copy was not sent"));
  }
  sent_.reset();
  const Holder holder{peer_->ip, peer_->port, peer_->key};
  if (!record_placement(holder, name, version)) {
    return reply(FrameKind::kRefused, encode_reason("the holder cannot be a known node"));
  }
  reply(FrameKind::kRecorded, {});
}

void PeerServer::challenge(const Bytes& payload) {
  FieldReader fields(payload);
  const std::string name = fields.text(kMaxNameField);
  const std::string nonce = fields.text(64);
  const std::int64_t offset = fields.number();
  const std::int64_t length = fields.number();
  fields.end();
  std::optional<std::string> answer;
  try {
    if (!database_) database_ = store::open_node_database();
    answer = answer_held_challenge(*database_, peer_->key, name, nonce, offset, length);
  } catch (const std::exception&) {
    answer.reset();  // an unreadable copy answers nothing, as a missing one does
  }
  reply(FrameKind::kAnswer, FieldWriter().text(answer.value_or("")).bytes());
}

}  // namespace

void serve_peer(util::ByteSource& in, util::ByteSink& out) { PeerServer(in, out).run(); }

}  // namespace karvelt::exchange
