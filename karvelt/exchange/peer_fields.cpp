/*
 * Lays out and takes apart the fields of a control payload, each a 4-byte length followed by its
 * bytes. Blobs and numbers go through text on both sides, so the layout and the size tests stand
 * in one place. The reader moves rest_ past each field as it takes it, so fields must be read in
 * the order they were written, with end called last to refuse leftovers.
 */
#include <optional>

#include "karvelt/exchange/peer_fields_internal.h"
#include "karvelt/exchange/peer_frame.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/util/big_endian_internal.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::exchange {

std::uint32_t read_length(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(util::read_big_endian(std::span(bytes, 4)));
}

void append_length(Bytes& bytes, std::uint32_t length) {
  util::append_big_endian(bytes, length, 4);
}

FieldWriter& FieldWriter::text(std::string_view value) {
  // The value "abc" becomes 00 00 00 03 61 62 63.
  append_length(bytes_, static_cast<std::uint32_t>(value.size()));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  return *this;
}

FieldWriter& FieldWriter::blob(std::span<const std::uint8_t> value) {
  return text({reinterpret_cast<const char*>(value.data()), value.size()});
}

FieldWriter& FieldWriter::number(std::int64_t value) { return text(std::to_string(value)); }

std::string FieldReader::text(std::size_t max_size) {
  if (rest_.size() < 4) throw PeerProtocolError("the other side sent a message cut short");
  const std::uint32_t size = read_length(rest_.data());
  // The subtraction cannot wrap, as at least 4 bytes are known to be left. With 10 bytes left, a
  // field may claim at most 6, whatever max_size allows.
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
  // The length limit applies before parsing, so an overlong run of digits is refused as a field
  // over its limit.
  const std::optional<std::int64_t> value = util::parse_whole_number(text(kMaxNumberField));
  if (!value) throw PeerProtocolError("the other side sent a field that is not a number");
  return *value;
}

void FieldReader::end() const {
  if (!rest_.empty()) throw PeerProtocolError("the other side sent more fields than expected");
}

}  // namespace karvelt::exchange
