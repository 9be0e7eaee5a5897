// Hexadecimal texts of byte strings, as keys and signatures are stored.
#ifndef KARVELT_UTIL_HEX_INTERNAL_H_
#define KARVELT_UTIL_HEX_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/util/bytes.h"

namespace karvelt::util {

// Two lowercase digits per byte, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Accepts either case. ASCII whitespace (blank, \t, \n, \v, \f, \r) is skipped
// before each pair of digits, so leading, trailing and between-pair whitespace
// is ignored. Throws FormatError for any other character, for whitespace
// inside a pair and for an odd number of digits.
Bytes from_hex(std::string_view text);

// The `size` bytes that `text` spells as exactly 2 × `size` digits of either case (no
// whitespace), or nullopt for any other text: for fixed-size values a peer sends.
std::optional<Bytes> from_hex_exactly(std::string_view text, std::size_t size);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_HEX_INTERNAL_H_
