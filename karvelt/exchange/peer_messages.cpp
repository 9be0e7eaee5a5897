/*
 * Turns messages into frame payloads and back, and takes expected frames from a conversation.
 * encode and decode run the same lay_out function for a message type, one with an Encoder that
 * writes the fields, the other with a Decoder that reads them in the same order within their
 * bounds, so a field added to a layout reaches both directions at once. decode then requires the
 * payload to be used up and lets check_decoded test what a layout cannot express. expect_frame
 * turns a refusal, an unexpected kind or the end of the stream into a PeerProtocolError, and
 * this_node supplies the key and address a node introduces itself with.
 */
#include "karvelt/exchange/peer_messages.h"

#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>

#include "karvelt/crypto/identity_files.h"
#include "karvelt/exchange/peer_fields_internal.h"
#include "karvelt/integrity/tree_proof.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_keys.h"

namespace karvelt::exchange {
namespace {

// Writes the fields a layout names, in its order.
class Encoder {
 public:
  // The bound is there only to match the Decoder's signature; nothing is cut or refused against it
  // when writing.
  void text(const std::string& value, std::size_t) { fields_.text(value); }
  void blob(const Bytes& value, std::size_t) { fields_.blob(value); }
  void number(std::int64_t value) { fields_.number(value); }
  // A reason this side gives may be longer than the other side takes: it is cut to the bound.
  void reason(const std::string& value) {
    // The bound counts bytes: a reason of 1030 bytes goes out as its first 1024, a shorter one
    // whole.
    fields_.text(std::string_view(value).substr(0, kMaxReasonField));
  }
  // Absent is an empty field.
  void optional_text(const std::optional<std::string>& value, std::size_t) {
    // A present but empty text is written just like an absent one, so it comes back from the
    // Decoder as nullopt.
    fields_.text(value.value_or(""));
  }
  // The fields of a previous form of a message end here; nothing to write.
  void previous_form_ends(const char*) const {}
  const Bytes& bytes() const { return fields_.bytes(); }

 private:
  FieldWriter fields_;
};

// Reads the fields a layout names, in its order, each within its bound.
class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> payload) : fields_(payload) {}
  void text(std::string& value, std::size_t max_size) { value = fields_.text(max_size); }
  void blob(Bytes& value, std::size_t max_size) { value = fields_.blob(max_size); }
  void number(std::int64_t& value) { value = fields_.number(); }
  void reason(std::string& value) { value = fields_.text(kMaxReasonField); }
  void optional_text(std::optional<std::string>& value, std::size_t max_size) {
    std::string text = fields_.text(max_size);
    value = text.empty() ? std::nullopt : std::optional(std::move(text));
  }
  // A message that ends here is of a previous form, which this node no longer speaks: it is
  // told so clearly (`why`) rather than as a field missing.
  void previous_form_ends(const char* why) const {
    // Catches only a payload that stops exactly here. One that stops inside a later field gets
    // past this and fails when that field is read.
    if (fields_.empty()) throw PeerProtocolError(why);
  }
  void end() const { fields_.end(); }

 private:
  FieldReader fields_;
};

// `M` is `Message`, read (const) when encoding and written when decoding.
template <typename M, typename Message>
concept Of = std::same_as<std::remove_const_t<M>, Message>;

// The layouts: each message's fields in their order on the wire, with their bounds.

void lay_out(auto& fields, Of<Hello> auto& m) {
  // An older form is recognised by where its introduction stops, so the fields ahead of each
  // previous_form_ends have to keep their order and number.
  fields.text(m.node.key, kMaxKeyField);
  fields.text(m.node.ip, kMaxAddressField);
  fields.text(m.node.port, kMaxAddressField);
  // The bound is only an upper limit; check_decoded refuses a shorter nonce.
  fields.blob(m.nonce, kNonceBytes);
  fields.previous_form_ends(kPreviousForm);
  fields.blob(m.address_signature, kMaxSignatureField);
  fields.text(m.seen_ip, kMaxAddressField);
  fields.previous_form_ends(kFormBeforeTrees);
  fields.number(m.piece_bytes);
}

void lay_out(auto& fields, Of<Proof> auto& m) { fields.blob(m.signature, kMaxSignatureField); }

// Zero and negative sizes decode like any other number; the side taking the proposal has to judge
// them.
void lay_out(auto& fields, Of<Proposal> auto& m) { fields.number(m.size); }

// OfferInReturn, CopyFollows and Refresh all lay out their `copy` through this, so a change here
// alters the payload of three frame kinds.
void lay_out(auto& fields, Of<CopyInfo> auto& info) {
  fields.text(info.owner_key, kMaxKeyField);
  fields.text(info.name, kMaxNameField);
  fields.number(info.version);
  fields.number(info.iv);
  fields.number(info.size);
  // Either digest may be absent, and as the bound is only an upper limit, a text shorter than 64
  // characters decodes too.
  fields.optional_text(info.sha256, kMaxDigestField);
  fields.optional_text(info.root, kMaxDigestField);
}

void lay_out(auto& fields, Of<OfferInReturn> auto& m) { lay_out(fields, m.copy); }
void lay_out(auto& fields, Of<CopyFollows> auto& m) { lay_out(fields, m.copy); }
void lay_out(auto& fields, Of<Refresh> auto& m) { lay_out(fields, m.copy); }
void lay_out(auto& fields, Of<NoOffer> auto& m) { fields.reason(m.reason); }
void lay_out(auto& fields, Of<CopyAbort> auto& m) { fields.reason(m.reason); }
void lay_out(auto& fields, Of<Refused> auto& m) { fields.reason(m.reason); }
// Without fields, decode goes straight to end(), so the payload has to be empty.
void lay_out(auto&, Of<CopyEnd> auto&) {}
void lay_out(auto&, Of<Recorded> auto&) {}
void lay_out(auto& fields, Of<Give> auto& m) { fields.text(m.name, kMaxNameField); }
void lay_out(auto& fields, Of<ReturnCopy> auto& m) { fields.text(m.name, kMaxNameField); }

void lay_out(auto& fields, Of<Placed> auto& m) {
  fields.text(m.name, kMaxNameField);
  fields.number(m.version);
}

void lay_out(auto& fields, Of<Challenge> auto& m) {
  fields.text(m.name, kMaxNameField);
  fields.text(m.nonce, kMaxChallengeField);
  fields.number(m.offset);
  fields.number(m.length);
}

void lay_out(auto& fields, Of<Answer> auto& m) {
  fields.optional_text(m.answer, kMaxChallengeField);
}

void lay_out(auto& fields, Of<TreeChallenge> auto& m) {
  fields.text(m.name, kMaxNameField);
  fields.text(m.nonce, kMaxChallengeField);
  fields.number(m.pieces);
}

void lay_out(auto& fields, Of<TreeAnswer> auto& m) {
  fields.blob(m.proof, integrity::kMaxProofBytes);
}

// A proof travels in a single kTreeAnswer frame, which max_payload holds to 1048576 bytes, so
// kMaxProofBytes may be at most 1048572. Raising it further breaks the build here rather than
// producing frames that a reader refuses.
static_assert(integrity::kMaxProofBytes + 4 <= kMaxDataPayload);

// What a layout cannot say: checked once its fields are read.
void check_decoded(const auto&) {}

// Not being a template, this overload is preferred to the empty one above when the message is a
// Hello.
void check_decoded(const Hello& hello) {
  // The layout has already refused more than 32 bytes, so this is for fewer: a nonce of 31 bytes,
  // or an empty one, decodes and is stopped here.
  if (hello.nonce.size() != kNonceBytes) {
    throw PeerProtocolError("the other side introduced itself without a nonce of 32 bytes");
  }
  if (hello.piece_bytes != static_cast<std::int64_t>(integrity::kPieceBytes)) {
    throw PeerProtocolError(kOtherPieces);
  }
}

}  // namespace

template <typename Message>
Bytes encode(const Message& message) {
  Encoder fields;
  // `message` is const here, so the layout's parameter is deduced as a const type; Of strips the
  // const, and the same overload serves encode and decode.
  lay_out(fields, message);
  return fields.bytes();
}

template <typename Message>
Message decode(std::span<const std::uint8_t> payload) {
  Decoder fields(payload);
  Message message;
  lay_out(fields, message);
  // Has to follow the layout, when whatever is left belongs to no field: a payload with one field
  // too many is refused, not read in part.
  fields.end();
  check_decoded(message);
  return message;
}

// One pair for each type of PeerMessages.
template Bytes encode(const Hello&);
// No argument of decode names the message, so the return type tells which one is instantiated. The
// template bodies are visible in this file only: a message type without its pair here compiles
// where it is used elsewhere but does not link.
template Hello decode(std::span<const std::uint8_t>);
template Bytes encode(const Proof&);
template Proof decode(std::span<const std::uint8_t>);
template Bytes encode(const Proposal&);
template Proposal decode(std::span<const std::uint8_t>);
template Bytes encode(const OfferInReturn&);
template OfferInReturn decode(std::span<const std::uint8_t>);
template Bytes encode(const NoOffer&);
template NoOffer decode(std::span<const std::uint8_t>);
template Bytes encode(const CopyFollows&);
template CopyFollows decode(std::span<const std::uint8_t>);
template Bytes encode(const CopyEnd&);
template CopyEnd decode(std::span<const std::uint8_t>);
template Bytes encode(const CopyAbort&);
template CopyAbort decode(std::span<const std::uint8_t>);
template Bytes encode(const Give&);
template Give decode(std::span<const std::uint8_t>);
template Bytes encode(const Placed&);
template Placed decode(std::span<const std::uint8_t>);
template Bytes encode(const Refused&);
template Refused decode(std::span<const std::uint8_t>);
template Bytes encode(const Recorded&);
template Recorded decode(std::span<const std::uint8_t>);
template Bytes encode(const Challenge&);
template Challenge decode(std::span<const std::uint8_t>);
template Bytes encode(const Answer&);
template Answer decode(std::span<const std::uint8_t>);
template Bytes encode(const TreeChallenge&);
template TreeChallenge decode(std::span<const std::uint8_t>);
template Bytes encode(const TreeAnswer&);
template TreeAnswer decode(std::span<const std::uint8_t>);
template Bytes encode(const ReturnCopy&);
template ReturnCopy decode(std::span<const std::uint8_t>);
template Bytes encode(const Refresh&);
template Refresh decode(std::span<const std::uint8_t>);

Frame expect_frame(FrameReader& reader, FrameKind kind) {
  std::optional<Frame> frame = reader.next();
  if (!frame) throw PeerProtocolError(kConversationEnded);
  // Tested before the refusals, so a caller that expects kRefused or kAbort itself gets the frame
  // and no exception.
  if (frame->kind == kind) return std::move(*frame);
  if (frame->kind == FrameKind::kRefused) {
    // A refusal that is itself malformed throws from decode, and the caller then sees the decoding
    // error in place of a reason.
    throw PeerProtocolError("the other side refused: " + decode<Refused>(frame->payload).reason);
  }
  if (frame->kind == FrameKind::kAbort) {
    throw PeerProtocolError("the other side refused: " + decode<CopyAbort>(frame->payload).reason);
  }
  throw PeerProtocolError("the other side sent an unexpected message");
}

// Only the key pair is required. A missing `ip` or `port` setting becomes an empty text, which the
// other side's is_address does not accept, so the gap shows up as its refusal kBadAddress and not
// as an error here.
PeerNode this_node() {
  const std::optional<store::HexKeyPair> keys = store::get_rsa_hex_keys();
  if (!keys) throw crypto::MissingIdentityError();
  const std::optional<store::Setting> ip = store::get_configuration_value("ip");
  const std::optional<store::Setting> port = store::get_configuration_value("port");
  return {keys->pubkey, ip ? store::setting_text(*ip) : "", port ? store::setting_text(*port) : ""};
}

}  // namespace karvelt::exchange
