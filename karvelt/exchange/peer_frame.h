// The framed messages two nodes' processes exchange over a pipe (docs/exchange.md lists them):
// each frame is one kind byte, a 4-byte big-endian payload length and the payload. Control
// messages carry fields, each a 4-byte big-endian length and its bytes; numbers are decimal
// text. Everything read is bounded before it is buffered, and whatever is malformed or cut
// short ends the conversation with PeerProtocolError.
#ifndef KARVELT_EXCHANGE_PEER_FRAME_H_
#define KARVELT_EXCHANGE_PEER_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/error.h"

namespace karvelt::exchange {

enum class FrameKind : std::uint8_t {
  kHello = 'H',      // both ways: key, ip, port and a fresh nonce of the speaking node
  kProof = 'I',      // both ways: the signature proving the key introduced (peer_identity.h)
  kPropose = 'P',    // the size of the asker's offer
  kOffer = 'O',      // the copy the answering node offers in return
  kNoOffer = 'N',    // no offer in return: the reason
  kCopy = 'C',       // a copy follows: its CopyInfo, then kData pieces and kEnd or kAbort
  kData = 'D',       // raw bytes of a copy
  kEnd = 'E',        // the copy is complete
  kAbort = 'X',      // the sender cannot complete the copy: the reason
  kGive = 'G',       // asks for the copy offered: its name
  kPlaced = 'K',     // the receiver durably holds the copy: name, version
  kRefused = 'R',    // the receiver does not hold the copy: the reason
  kChallenge = 'A',  // a holding challenge: name, nonce, offset, length
  kAnswer = 'a',     // its answer, or an empty field when none
  kRecorded = 'F',   // the finger of the confirmed copy is recorded (a refusal is a kRefused)
};

// The largest payload of a kData frame and of any other frame.
inline constexpr std::size_t kMaxDataPayload = std::size_t{1} << 20;
inline constexpr std::size_t kMaxControlPayload = std::size_t{16} << 10;

// The other side broke the protocol, went away mid-message or stopped a copy.
class PeerProtocolError : public Error {
 public:
  using Error::Error;
};

// What ends a conversation whose other side has gone.
inline constexpr const char* kConversationEnded = "the other side ended the conversation";

// What the other side is told when a local item file cannot be read: the local reason (which
// may name this node's paths) stays here.
inline constexpr const char* kUnreadableItem = "the item file cannot be read";

// Writes to the other side through `sink`; a failed write means the other side has gone (its
// process ended, its pipe closed) and throws PeerProtocolError(kConversationEnded).
class PeerSink final : public util::ByteSink {
 public:
  explicit PeerSink(util::ByteSink& sink) : sink_(sink) {}
  void append(std::span<const std::uint8_t> bytes) override;
  void finish() override {}

 private:
  util::ByteSink& sink_;
};

struct Frame {
  FrameKind kind = FrameKind::kHello;
  Bytes payload;
};

// Reads frames from a stream of any piece sizes.
class FrameReader {
 public:
  explicit FrameReader(util::ByteSource& source) : source_(source) {}

  // The next frame; nullopt when the stream ends cleanly between frames. Throws
  // PeerProtocolError for an unknown kind, a payload over its bound or a stream ending inside
  // a frame.
  std::optional<Frame> next();
  // The next frame, which must be there and of `kind` (a kRefused or kAbort frame ends the
  // conversation with its reason as PeerProtocolError).
  Frame expect(FrameKind kind);

 private:
  bool fill(std::size_t count);

  util::ByteSource& source_;
  Bytes pending_;
  std::size_t start_ = 0;
};

void write_frame(util::ByteSink& sink, FrameKind kind, std::span<const std::uint8_t> payload);

// Builds a control payload.
class FieldWriter {
 public:
  FieldWriter& text(std::string_view value);
  FieldWriter& blob(std::span<const std::uint8_t> value);
  FieldWriter& number(std::int64_t value);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Takes a control payload apart; every call checks, throwing PeerProtocolError.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> payload) : rest_(payload) {}
  // A field of at most `max_size` bytes.
  std::string text(std::size_t max_size);
  Bytes blob(std::size_t max_size);
  // A field holding a whole decimal number.
  std::int64_t number();
  // There must be nothing left.
  void end() const;

 private:
  std::span<const std::uint8_t> rest_;
};

// Sends `copy` as kData frames and a kEnd frame; when `copy` throws, sends a kAbort frame with
// the fixed reason kUnreadableItem (the exception may name local paths) and rethrows.
void send_copy(util::ByteSink& sink, util::ByteSource& copy);

// The bytes of a copy as kData frames up to kEnd; an empty kData frame is an empty piece and is
// passed over. A kAbort frame, any other frame or the end of the stream throws
// PeerProtocolError.
class FramedCopySource final : public util::ByteSource {
 public:
  explicit FramedCopySource(FrameReader& reader) : reader_(reader) {}
  std::span<const std::uint8_t> next() override;
  // Reads and drops the rest of the copy, so that the next message can be read; nothing when
  // it has ended already. Throws as next().
  void drain();
  // True once the sender stopped the copy with a kAbort frame.
  bool aborted() const { return aborted_; }

 private:
  FrameReader& reader_;
  Frame frame_;
  bool ended_ = false;
  bool aborted_ = false;
};

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_FRAME_H_
