#include <string>

#include "karvelt/util/ascii_internal.h"
#include "karvelt/util/error.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::util {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void throw_bad_hex(std::size_t position, std::string_view why) {
  throw FormatError("invalid hex text at position " + std::to_string(position) + ": " +
                    std::string(why));
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high half comes first: 0x3f gives '3', then 'f'.
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

Bytes from_hex(std::string_view text) {
  Bytes bytes;
  // An upper bound, since whitespace yields no bytes.
  bytes.reserve(text.size() / 2);
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_ascii_space(text[i])) {
      ++i;
      continue;
    }
    const int high = digit_value(text[i]);
    if (high < 0) throw_bad_hex(i, "not a hex digit");
    // Must precede the read of text[i + 1]; "abc" fails here at position 2.
    if (i + 1 >= text.size()) throw_bad_hex(i, "odd number of digits");
    const int low = digit_value(text[i + 1]);
    if (low < 0) throw_bad_hex(i + 1, "incomplete digit pair");
    // "a7" gives 10 << 4 | 7, which is 167.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    i += 2;
  }
  return bytes;
}

std::optional<Bytes> from_hex_exactly(std::string_view text, std::size_t size) {
  if (text.size() != 2 * size) return std::nullopt;
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    const int high = digit_value(text[2 * i]);
    const int low = digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace karvelt::util
