// Everything the other side of an exchange sends passes through the frame reader and then a
// message decoder. The input is read as: one byte giving the size of the pieces the stream comes
// in (1 to 256 bytes, so that frames and their headers are split anywhere), and the rest as the
// stream. Properties: the reader yields only frames of known kinds within their payload bounds,
// which written again are exactly the bytes it read, all of them when it ends cleanly; it ends or
// refuses with PeerProtocolError, never otherwise. Every message decoder, given every frame's
// payload, decodes or refuses with PeerProtocolError; a decoded message encodes to no more bytes
// than it came in, and that encoding decodes to the same message and encodes to itself again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "karvelt/exchange/peer_frame.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

namespace exchange = karvelt::exchange;
using karvelt::fuzz::check;

// Hands out its bytes in pieces of one size.
class PieceSource final : public karvelt::util::ByteSource {
 public:
  PieceSource(std::span<const std::uint8_t> bytes, std::size_t piece)
      : rest_(bytes), piece_(piece) {}
  std::span<const std::uint8_t> next() override {
    const std::span<const std::uint8_t> piece = rest_.first(std::min(piece_, rest_.size()));
    rest_ = rest_.subspan(piece.size());
    return piece;
  }

 private:
  std::span<const std::uint8_t> rest_;
  std::size_t piece_;
};

template <typename Message>
void check_decoder(const exchange::Frame& frame) {
  std::optional<Message> message;
  try {
    message = exchange::decode<Message>(frame.payload);
  } catch (const exchange::PeerProtocolError&) {
    return;
  }
  const karvelt::Bytes encoded = exchange::encode(*message);
  check(encoded.size() <= frame.payload.size(), "a decoded message encodes to more bytes");
  const Message again = exchange::decode<Message>(encoded);
  check(again == *message, "the encoding of a decoded message decodes to another message");
  check(exchange::encode(again) == encoded, "the encoding of a decoded message is not stable");
}

template <typename... Messages>
void check_decoders(const exchange::Frame& frame, exchange::MessageTypes<Messages...>) {
  (check_decoder<Messages>(frame), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  PieceSource source(stream, std::size_t{data[0]} + 1);
  exchange::FrameReader reader(source);
  std::vector<exchange::Frame> frames;
  bool ended = false;
  try {
    for (std::optional<exchange::Frame> frame = reader.next(); frame; frame = reader.next()) {
      frames.push_back(std::move(*frame));
    }
    ended = true;
  } catch (const exchange::PeerProtocolError&) {
  }
  karvelt::util::BytesSink written;
  for (const exchange::Frame& frame : frames) {
    check(exchange::is_frame_kind(static_cast<std::uint8_t>(frame.kind)), "a frame of no kind");
    check(frame.payload.size() <= exchange::max_payload(frame.kind), "a payload over its bound");
    exchange::write_frame(written, frame.kind, frame.payload);
    check_decoders(frame, exchange::PeerMessages{});
  }
  const karvelt::Bytes& bytes = written.bytes();
  check(bytes.size() <= stream.size() && std::equal(bytes.begin(), bytes.end(), stream.begin()),
        "the frames read are not the bytes of the stream");
  check(!ended || bytes.size() == stream.size(), "a clean end left bytes unread");
  return 0;
}
