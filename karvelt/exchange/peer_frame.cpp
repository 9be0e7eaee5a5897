#include "karvelt/exchange/peer_frame.h"

#include <algorithm>
#include <array>
#include <exception>

#include "karvelt/store/configuration.h"

namespace karvelt::exchange {
namespace {

constexpr std::size_t kHeaderSize = 5;

bool known_kind(std::uint8_t kind) {
  static constexpr std::string_view kKinds = "HIPONCDEXGKRAaF";
  return kKinds.find(static_cast<char>(kind)) != std::string_view::npos;
}

std::uint32_t read_u32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void append_u32(Bytes& bytes, std::uint32_t value) {
  for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

bool FrameReader::fill(std::size_t count) {
  while (pending_.size() - start_ < count) {
    const std::span<const std::uint8_t> piece = source_.next();
    if (piece.empty()) return false;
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
    if (pending_.size() == start_) return std::nullopt;
    throw PeerProtocolError("the other side stopped inside a message");
  }
  const std::uint8_t kind = pending_[start_];
  const std::uint32_t size = read_u32(&pending_[start_ + 1]);
  if (!known_kind(kind)) throw PeerProtocolError("the other side sent an unknown message");
  const std::size_t bound = kind == 'D' ? kMaxDataPayload : kMaxControlPayload;
  if (size > bound) throw PeerProtocolError("the other side sent a message over its size limit");
  if (!fill(kHeaderSize + size)) throw PeerProtocolError("the other side stopped inside a message");
  Frame frame{static_cast<FrameKind>(kind), {}};
  const auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(start_ + kHeaderSize);
  frame.payload.assign(begin, begin + size);
  start_ += kHeaderSize + size;
  return frame;
}

Frame FrameReader::expect(FrameKind kind) {
  std::optional<Frame> frame = next();
  if (!frame) throw PeerProtocolError(kConversationEnded);
  if (frame->kind == kind) return std::move(*frame);
  if (frame->kind == FrameKind::kRefused || frame->kind == FrameKind::kAbort) {
    FieldReader fields(frame->payload);
    throw PeerProtocolError("the other side refused: " + fields.text(1024));
  }
  throw PeerProtocolError("the other side sent an unexpected message");
}

void PeerSink::append(std::span<const std::uint8_t> bytes) {
  try {
    sink_.append(bytes);
  } catch (const Error&) {
    throw PeerProtocolError(kConversationEnded);
  }
}

void write_frame(util::ByteSink& sink, FrameKind kind, std::span<const std::uint8_t> payload) {
  Bytes header{static_cast<std::uint8_t>(kind)};
  append_u32(header, static_cast<std::uint32_t>(payload.size()));
  sink.append(header);
  sink.append(payload);
}

FieldWriter& FieldWriter::text(std::string_view value) {
  append_u32(bytes_, static_cast<std::uint32_t>(value.size()));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  return *this;
}

FieldWriter& FieldWriter::blob(std::span<const std::uint8_t> value) {
  return text({reinterpret_cast<const char*>(value.data()), value.size()});
}

FieldWriter& FieldWriter::number(std::int64_t value) { return text(std::to_string(value)); }

std::string FieldReader::text(std::size_t max_size) {
  if (rest_.size() < 4) throw PeerProtocolError("the other side sent a message cut short");
  const std::uint32_t size = read_u32(rest_.data());
  if (size > max_size || size > rest_.size() - 4) {
    throw PeerProtocolError("the other side sent a field over its size limit");
  }
  std::string value(reinterpret_cast<const char*>(rest_.data() + 4), size);
  rest_ = rest_.subspan(4 + size);
  return value;
}

Bytes FieldReader::blob(std::size_t max_size) {
  const std::string value = text(max_size);
  return Bytes(value.begin(), value.end());
}

std::int64_t FieldReader::number() {
  const std::optional<std::int64_t> value = store::parse_whole_number(text(20));
  if (!value) throw PeerProtocolError("the other side sent a field that is not a number");
  return *value;
}

void FieldReader::end() const {
  if (!rest_.empty()) throw PeerProtocolError("the other side sent more fields than expected");
}

void send_copy(util::ByteSink& sink, util::ByteSource& copy) {
  try {
    for (std::span<const std::uint8_t> piece = copy.next(); !piece.empty(); piece = copy.next()) {
      while (!piece.empty()) {
        const std::size_t size = std::min(piece.size(), kMaxDataPayload);
        write_frame(sink, FrameKind::kData, piece.first(size));
        piece = piece.subspan(size);
      }
    }
  } catch (const std::exception&) {
    write_frame(sink, FrameKind::kAbort, FieldWriter().text(kUnreadableItem).bytes());
    throw;
  }
  write_frame(sink, FrameKind::kEnd, {});
}

std::span<const std::uint8_t> FramedCopySource::next() {
  if (ended_) return {};
  std::optional<Frame> frame = reader_.next();
  // An empty piece would read as the end of the copy to the one taking it in.
  while (frame && frame->kind == FrameKind::kData && frame->payload.empty()) frame = reader_.next();
  if (frame && frame->kind == FrameKind::kData) {
    frame_ = std::move(*frame);
    return frame_.payload;
  }
  ended_ = true;
  if (frame && frame->kind == FrameKind::kEnd) return {};
  if (frame && frame->kind == FrameKind::kAbort) {
    aborted_ = true;
    FieldReader fields(frame->payload);
    throw PeerProtocolError("the sender stopped the copy: " + fields.text(1024));
  }
  throw PeerProtocolError(frame ? "the other side sent an unexpected message inside a copy"
                                : "the other side stopped inside a copy");
}

void FramedCopySource::drain() {
  while (!next().empty()) {
  }
}

}  // namespace karvelt::exchange
