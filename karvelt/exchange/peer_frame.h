// The frames two nodes' processes exchange over a pipe (docs/exchange.md lists them): each frame
// is one kind byte, a 4-byte big-endian payload length and the payload. What a frame of each kind
// carries is its message's (exchange/peer_messages.h). Everything read is bounded before it is
// buffered, and whatever is malformed or cut short ends the conversation with PeerProtocolError.
//
// Threads: a FrameReader or FrameWriter belongs to the one thread that runs its conversation;
// conversations may run on several threads at once.
#ifndef KARVELT_EXCHANGE_PEER_FRAME_H_
#define KARVELT_EXCHANGE_PEER_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/error.h"

// Every kind of frame, once: its FrameKind name and its byte on the wire. FrameKind and the set of
// kinds a reader knows are both made from this list. The messages of the kinds are described in
// peer_messages.h; kData carries raw bytes of a copy and kEnd ends one.
#define KARVELT_EXCHANGE_FRAME_KINDS(KIND) \
  KIND(kHello, 'H')                        \
  KIND(kProof, 'I')                        \
  KIND(kPropose, 'P')                      \
  KIND(kOffer, 'O')                        \
  KIND(kNoOffer, 'N')                      \
  KIND(kCopy, 'C')                         \
  KIND(kData, 'D')                         \
  KIND(kEnd, 'E')                          \
  KIND(kAbort, 'X')                        \
  KIND(kGive, 'G')                         \
  KIND(kPlaced, 'K')                       \
  KIND(kRefused, 'R')                      \
  KIND(kChallenge, 'A')                    \
  KIND(kAnswer, 'a')                       \
  KIND(kTreeChallenge, 'Q')                \
  KIND(kTreeAnswer, 'q')                   \
  KIND(kRecorded, 'F')                     \
  KIND(kReturn, 'W')                       \
  KIND(kRefresh, 'U')

namespace karvelt::exchange {

enum class FrameKind : std::uint8_t {
#define KARVELT_EXCHANGE_FRAME_ENUMERATOR(name, byte) name = (byte),
  KARVELT_EXCHANGE_FRAME_KINDS(KARVELT_EXCHANGE_FRAME_ENUMERATOR)
#undef KARVELT_EXCHANGE_FRAME_ENUMERATOR
};

inline constexpr FrameKind kFrameKinds[] = {
#define KARVELT_EXCHANGE_FRAME_ELEMENT(name, byte) FrameKind::name,
    KARVELT_EXCHANGE_FRAME_KINDS(KARVELT_EXCHANGE_FRAME_ELEMENT)
#undef KARVELT_EXCHANGE_FRAME_ELEMENT
};

// True when `byte` is the byte of a kind in kFrameKinds.
bool is_frame_kind(std::uint8_t byte);

// The largest payload of a kData frame (and of a kTreeAnswer, whose pieces are a copy's bytes)
// and of any other frame.
inline constexpr std::size_t kMaxDataPayload = std::size_t{1} << 20;
inline constexpr std::size_t kMaxControlPayload = std::size_t{16} << 10;

// The largest payload a frame of `kind` may have.
constexpr std::size_t max_payload(FrameKind kind) {
  return kind == FrameKind::kData || kind == FrameKind::kTreeAnswer ? kMaxDataPayload
                                                                    : kMaxControlPayload;
}

// The other side broke the protocol, went away mid-message or stopped a copy.
class PeerProtocolError : public Error {
 public:
  using Error::Error;
};

// What ends a conversation whose other side has gone.
inline constexpr const char* kConversationEnded = "the other side ended the conversation";

// Writes to the other side through `sink`. A failed write ends the conversation with
// PeerProtocolError: the connection's own line when `sink` is a network connection
// (transport::TransportError: it was cut, or took nothing for its wait limit), else
// kConversationEnded (the other side's process ended, its pipe closed). After a failed write
// every later one throws the same at once, writing nothing: the abort that would tell the other
// side why waits no second limit and does not hide what ended the conversation.
class PeerSink final : public util::ByteSink {
 public:
  explicit PeerSink(util::ByteSink& sink) : sink_(sink) {}
  void append(std::span<const std::uint8_t> bytes) override;
  void finish() override {}

 private:
  util::ByteSink& sink_;
  std::optional<std::string> failure_;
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

 private:
  bool fill(std::size_t count);

  util::ByteSource& source_;
  Bytes pending_;
  std::size_t start_ = 0;
};

void write_frame(util::ByteSink& sink, FrameKind kind, std::span<const std::uint8_t> payload);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_FRAME_H_
