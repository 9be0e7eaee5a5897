// The building blocks of the exchange's wire format beneath its messages: the 4-byte big-endian
// lengths of frames and fields, and the fields of a control payload, each such a length and its
// bytes (numbers as decimal text). Only the message codec (peer_messages.cpp) and the proof
// message (peer_identity.cpp) lay fields out; everyone else speaks in messages.
#ifndef KARVELT_EXCHANGE_PEER_FIELDS_INTERNAL_H_
#define KARVELT_EXCHANGE_PEER_FIELDS_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/util/bytes.h"

namespace karvelt::exchange {

// The 4 bytes at `bytes` as a big-endian length.
std::uint32_t read_length(const std::uint8_t* bytes);
void append_length(Bytes& bytes, std::uint32_t length);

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
  // A field holding a whole decimal number of at most kMaxNumberField characters.
  std::int64_t number();
  // True when nothing is left.
  bool empty() const { return rest_.empty(); }
  // There must be nothing left.
  void end() const;

 private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_FIELDS_INTERNAL_H_
