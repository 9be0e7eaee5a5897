// The messages of an exchange between two nodes (docs/exchange.md lists them): each a type of
// one frame kind, whose fields are laid out once, in peer_messages.cpp, for encoding and decoding
// alike. Decoding checks the shape only (every field there, within its bound, numbers that are
// numbers, nothing more); what the fields mean is for the side that takes the message to judge.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_EXCHANGE_PEER_MESSAGES_H_
#define KARVELT_EXCHANGE_PEER_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "karvelt/exchange/copy_info.h"
#include "karvelt/exchange/peer_frame.h"
#include "karvelt/integrity/hash_tree.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/bytes.h"

namespace karvelt::exchange {

// Bounds of the fields; a longer one ends the conversation. Both directions read these: the
// decoder refuses what passes one, and the encoder cuts a reason to its bound (nothing else this
// node sends comes near one).
inline constexpr std::size_t kMaxKeyField = 8192;
inline constexpr std::size_t kMaxNameField = 4096;
inline constexpr std::size_t kMaxAddressField = 256;
inline constexpr std::size_t kMaxReasonField = 1024;
// The SHA-256 of an item file as hex text.
inline constexpr std::size_t kMaxDigestField = 64;
// A signature is as long as the key's modulus; OpenSSL signs with none above 16384 bits.
inline constexpr std::size_t kMaxSignatureField = 2048;
// The nonce each side introduces itself with, for the other side to sign: exactly this long.
inline constexpr std::size_t kNonceBytes = 32;
// A holding challenge's nonce and its answer: hex text of 32 bytes.
inline constexpr std::size_t kMaxChallengeField = 64;
// A number: the decimal text of any 64-bit integer, its sign included.
inline constexpr std::size_t kMaxNumberField = 20;

// What the other side is told when a local item file cannot be read: the local reason (which
// may name this node's paths) stays here.
inline constexpr const char* kUnreadableItem = "the item file cannot be read";
// What an asker is told when no copy of the item it wants back, or refreshes, is held here for it.
inline constexpr const char* kNoCopyHeld = "no copy of that item is held here for you";
// What an asker is told when no item of the answerer needs a finger at it, whatever the asker's
// size: the asker then tries none of its other items.
inline constexpr const char* kNoItemToOffer = "no item to offer";

// A node as it introduces itself: its public-key text and the address of its settings.
struct PeerNode {
  std::string key;
  std::string ip;
  std::string port;

  friend bool operator==(const PeerNode&, const PeerNode&) = default;
};

// The node this process serves, from its key pair and its `ip` and `port` settings. Throws
// crypto::MissingIdentityError when the node has no identity key pair.
PeerNode this_node();

// What a node of the previous form of the exchange is told: its introduction carried no signed
// address, and this node speaks with none that cannot show one.
inline constexpr const char* kPreviousForm =
    "the other side speaks an older form of the exchange, without a signed address: both nodes "
    "need a karvelt of the same form";

// What a node of the form before hash trees is told: its copies and challenges carry no tree.
inline constexpr const char* kFormBeforeTrees =
    "the other side speaks an older form of the exchange, without hash trees: both nodes need a "
    "karvelt of the same form";
// What a node that cuts its trees into pieces of another size is told: no proof of one side's
// pieces could be checked by the other.
inline constexpr const char* kOtherPieces =
    "the other side cuts its hash trees into pieces of another size: both nodes need a karvelt of "
    "the same form";

// Both ways, first and once: the speaking node, a fresh random nonce it asks the other side to
// sign, the node's signed address (crypto::create_address_digest over its ip, port and key), the
// ip at which the speaking side sees the other (the host it dialled, the address a connection
// came from; empty when it does not know one, as on a pipe) and the bytes of the pieces its hash
// trees are cut into. Decoding refuses a nonce of another length than kNonceBytes, an
// introduction that ends after the nonce (the form before signed addresses) with kPreviousForm,
// one that ends after the seen ip (the form before hash trees) with kFormBeforeTrees, and pieces
// of another size than integrity::kPieceBytes with kOtherPieces; whether the node can be spoken
// with is introduction_refusal's (exchange/peer_identity.h).
struct Hello {
  static constexpr FrameKind kKind = FrameKind::kHello;
  PeerNode node;
  Bytes nonce;
  Bytes address_signature;
  std::string seen_ip;
  std::int64_t piece_bytes = static_cast<std::int64_t>(integrity::kPieceBytes);

  friend bool operator==(const Hello&, const Hello&) = default;
};

// Both ways, after Hello, once: the signature proving the key introduced (peer_identity.h).
struct Proof {
  static constexpr FrameKind kKind = FrameKind::kProof;
  Bytes signature;

  friend bool operator==(const Proof&, const Proof&) = default;
};

// From the asker: the size of its offer.
struct Proposal {
  static constexpr FrameKind kKind = FrameKind::kPropose;
  std::int64_t size = 0;

  friend bool operator==(const Proposal&, const Proposal&) = default;
};

// From the answerer: the copy it offers in return. Only the shape is checked here, as for every
// CopyInfo; the holder checks the meaning (receive_held_copy).
struct OfferInReturn {
  static constexpr FrameKind kKind = FrameKind::kOffer;
  CopyInfo copy;

  friend bool operator==(const OfferInReturn&, const OfferInReturn&) = default;
};

// From the answerer: no offer in return, and why.
struct NoOffer {
  static constexpr FrameKind kKind = FrameKind::kNoOffer;
  std::string reason;

  friend bool operator==(const NoOffer&, const NoOffer&) = default;
};

// Both ways: a copy follows, as kData frames up to a CopyEnd or a CopyAbort (peer_copy.h).
struct CopyFollows {
  static constexpr FrameKind kKind = FrameKind::kCopy;
  CopyInfo copy;

  friend bool operator==(const CopyFollows&, const CopyFollows&) = default;
};

// The copy is complete.
struct CopyEnd {
  static constexpr FrameKind kKind = FrameKind::kEnd;

  friend bool operator==(const CopyEnd&, const CopyEnd&) = default;
};

// The sender cannot complete the copy: why.
struct CopyAbort {
  static constexpr FrameKind kKind = FrameKind::kAbort;
  std::string reason;

  friend bool operator==(const CopyAbort&, const CopyAbort&) = default;
};

// From the asker: hand out the copy offered, by its name. From the answerer, after a Refresh:
// send that copy.
struct Give {
  static constexpr FrameKind kKind = FrameKind::kGive;
  std::string name;

  friend bool operator==(const Give&, const Give&) = default;
};

// Both ways: the receiver durably holds the copy named, at that version.
struct Placed {
  static constexpr FrameKind kKind = FrameKind::kPlaced;
  std::string name;
  std::int64_t version = 0;

  friend bool operator==(const Placed&, const Placed&) = default;
};

// Both ways: refused, and why.
struct Refused {
  static constexpr FrameKind kKind = FrameKind::kRefused;
  std::string reason;

  friend bool operator==(const Refused&, const Refused&) = default;
};

// From the answerer: the finger of the confirmed copy is recorded (a refusal is a Refused).
struct Recorded {
  static constexpr FrameKind kKind = FrameKind::kRecorded;

  friend bool operator==(const Recorded&, const Recorded&) = default;
};

// From the asker: a holding challenge over the answerer's copy of its item `name`.
struct Challenge {
  static constexpr FrameKind kKind = FrameKind::kChallenge;
  std::string name;
  std::string nonce;
  std::int64_t offset = 0;
  std::int64_t length = 0;

  friend bool operator==(const Challenge&, const Challenge&) = default;
};

// From the answerer: its answer to a Challenge, nullopt when it has none (an empty field).
struct Answer {
  static constexpr FrameKind kKind = FrameKind::kAnswer;
  std::optional<std::string> answer;

  friend bool operator==(const Answer&, const Answer&) = default;
};

// From the asker: a holding challenge over the tree of the answerer's copy of its item `name`:
// `pieces` pieces drawn from `nonce` (hex text of 32 bytes; integrity::challenged_pieces).
struct TreeChallenge {
  static constexpr FrameKind kKind = FrameKind::kTreeChallenge;
  std::string name;
  std::string nonce;
  std::int64_t pieces = 0;

  friend bool operator==(const TreeChallenge&, const TreeChallenge&) = default;
};

// From the answerer: its proof (integrity::prove_pieces), empty when it has none.
struct TreeAnswer {
  static constexpr FrameKind kKind = FrameKind::kTreeAnswer;
  Bytes proof;

  friend bool operator==(const TreeAnswer&, const TreeAnswer&) = default;
};

// From the asker: send back the copy held for it of its item `name` (a restore). Answered with a
// CopyFollows (the holder's version, iv 0: the owner keeps its own counters) and the copy, or a
// Refused.
struct ReturnCopy {
  static constexpr FrameKind kKind = FrameKind::kReturn;
  std::string name;

  friend bool operator==(const ReturnCopy&, const ReturnCopy&) = default;
};

// From the asker: the current version of one of its items, to replace the older copy the
// answerer holds of it, outside any swicharoo; no bytes yet. Answered with a Give of that name
// when the answerer would take it, and the asker then sends a CopyFollows of the same fields with
// the bytes, answered with a Placed or a Refused; or answered with a Refused.
struct Refresh {
  static constexpr FrameKind kKind = FrameKind::kRefresh;
  CopyInfo copy;

  friend bool operator==(const Refresh&, const Refresh&) = default;
};

// Every message type, for code that handles each in turn (the decoder's fuzz target).
template <typename... Messages>
struct MessageTypes {};
using PeerMessages = MessageTypes<Hello, Proof, Proposal, OfferInReturn, NoOffer, CopyFollows,
                                  CopyEnd, CopyAbort, Give, Placed, Refused, Recorded, Challenge,
                                  Answer, TreeChallenge, TreeAnswer, ReturnCopy, Refresh>;

// The payload of `message`. Defined for each type of PeerMessages.
template <typename Message>
Bytes encode(const Message& message);

// The message in `payload`. Throws PeerProtocolError when the payload does not have the shape of
// a Message. Defined for each type of PeerMessages.
template <typename Message>
Message decode(std::span<const std::uint8_t> payload);

// Writes `message` as a frame of its kind.
template <typename Message>
void send_message(util::ByteSink& sink, const Message& message) {
  write_frame(sink, Message::kKind, encode(message));
}

// The next frame, which must be there and of `kind`: the end of the stream throws
// PeerProtocolError(kConversationEnded), a Refused or CopyAbort ends the conversation with its
// reason ("the other side refused: REASON"), any other kind with "the other side sent an
// unexpected message".
Frame expect_frame(FrameReader& reader, FrameKind kind);

// The next message, which must be a Message; throws as expect_frame and decode.
template <typename Message>
Message expect_message(FrameReader& reader) {
  return decode<Message>(expect_frame(reader, Message::kKind).payload);
}

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_MESSAGES_H_
