// Big-endian integers in byte strings: the byte order of the recovery bundle's numbers, of the
// exchange's frame and field lengths and of the data cipher's counter block.
#ifndef KARVELT_UTIL_BIG_ENDIAN_INTERNAL_H_
#define KARVELT_UTIL_BIG_ENDIAN_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "karvelt/util/bytes.h"

namespace karvelt::util {

// Writes the low out.size() bytes of `value`, most significant first. Any unsigned type, the
// 128-bit counter of the data cipher included.
template <typename Unsigned>
void write_big_endian(std::span<std::uint8_t> out, Unsigned value) {
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    *it = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

// Appends the low `width` bytes of `value` (at most 8), most significant first.
inline void append_big_endian(Bytes& out, std::uint64_t value, std::size_t width) {
  out.resize(out.size() + width);
  write_big_endian(std::span(out).last(width), value);
}

// The number that `bytes` (at most 8) hold, most significant first.
inline std::uint64_t read_big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_BIG_ENDIAN_INTERNAL_H_
