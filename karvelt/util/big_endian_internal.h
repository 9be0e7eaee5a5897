// Big-endian integers in byte strings: the byte order of the recovery bundle's numbers and of
// the exchange's frame and field lengths.
#ifndef KARVELT_UTIL_BIG_ENDIAN_INTERNAL_H_
#define KARVELT_UTIL_BIG_ENDIAN_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "karvelt/util/bytes.h"

namespace karvelt::util {

// Appends the low `width` bytes of `value` (at most 8), most significant first.
inline void append_big_endian(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i > 0; --i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
  }
}

// The number that `bytes` (at most 8) hold, most significant first.
inline std::uint64_t read_big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_BIG_ENDIAN_INTERNAL_H_
