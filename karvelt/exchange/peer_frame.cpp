/*
 * Cuts the byte stream of a conversation into frames and writes frames to a sink. FrameReader
 * gathers source pieces of any size in pending_, where start_ marks the first unread byte, and
 * next copies one frame out once fill has enough bytes. On the writing side, PeerSink turns a
 * sink's errors into the PeerProtocolError that the reader throws too.
 */
#include "karvelt/exchange/peer_frame.h"

#include <algorithm>

#include "karvelt/exchange/peer_fields_internal.h"
#include "karvelt/transport/transport_error.h"

namespace karvelt::exchange {
namespace {

// One byte for the kind and four for the payload's length.
constexpr std::size_t kHeaderSize = 5;

}  // namespace

bool is_frame_kind(std::uint8_t byte) {
  return std::ranges::any_of(
      kFrameKinds, [byte](FrameKind kind) { return static_cast<std::uint8_t>(kind) == byte; });
}

bool FrameReader::fill(std::size_t count) {
  while (pending_.size() - start_ < count) {
    const std::span<const std::uint8_t> piece = source_.next();
    if (piece.empty()) return false;
    // Read bytes are dropped only when more input is needed. With 12 bytes pending, start_ at 8
    // and 5 wanted, 4 are unread: the 8 go and the new piece joins the 4.
    if (start_ > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    pending_.insert(pending_.end(), piece.begin(), piece.end());
  }
  return true;
}

std::optional<Frame> FrameReader::next() {
  if (!fill(kHeaderSize)) {
    // No unread byte means the stream ended between frames, which is a normal end; one to four
    // bytes are a header cut short.
    if (pending_.size() == start_) return std::nullopt;
    throw PeerProtocolError("the other side stopped inside a message");
  }
  const std::uint8_t byte = pending_[start_];
  const std::uint32_t size = read_length(&pending_[start_ + 1]);
  if (!is_frame_kind(byte)) throw PeerProtocolError("the other side sent an unknown message");
  const auto kind = static_cast<FrameKind>(byte);
  // Tested before the payload is awaited, so a huge declared length cannot make pending_ grow to
  // match.
  if (size > max_payload(kind)) {
    throw PeerProtocolError("the other side sent a message over its size limit");
  }
  if (!fill(kHeaderSize + size)) throw PeerProtocolError("the other side stopped inside a message");
  Frame frame{kind, {}};
  // Computed only after the second fill, which may have moved the unread bytes to the front and
  // reset start_.
  const auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(start_ + kHeaderSize);
  frame.payload.assign(begin, begin + size);
  start_ += kHeaderSize + size;
  return frame;
}

void PeerSink::append(std::span<const std::uint8_t> bytes) {
  // After a failed append part of a frame may be out, so later calls repeat the first failure
  // without touching the sink.
  if (failure_) throw PeerProtocolError(*failure_);
  try {
    sink_.append(bytes);
  } catch (const transport::TransportError& e) {
    failure_ = e.what();
    throw PeerProtocolError(*failure_);
  } catch (const Error&) {
    failure_ = kConversationEnded;
    throw PeerProtocolError(*failure_);
  }
}

void write_frame(util::ByteSink& sink, FrameKind kind, std::span<const std::uint8_t> payload) {
  Bytes header{static_cast<std::uint8_t>(kind)};
  append_length(header, static_cast<std::uint32_t>(payload.size()));
  sink.append(header);
  sink.append(payload);
}

}  // namespace karvelt::exchange
