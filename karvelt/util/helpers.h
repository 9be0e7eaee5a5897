// General helpers: gzip compression of byte strings in memory.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_UTIL_HELPERS_H_
#define KARVELT_UTIL_HELPERS_H_

#include <cstdint>
#include <optional>
#include <span>

#include "karvelt/util/bytes.h"

namespace karvelt::util {

// One gzip member of `data`: DEFLATE level 9, no file name (flags 0), the current time in
// seconds since 1970 as modification time, extra flags 2, operating system 255, then CRC-32 and
// length modulo 2^32. Throws ArchiveError only when zlib itself fails.
[[nodiscard]] Bytes gzip(std::span<const std::uint8_t> data);

// The contents of every gzip member of `bytes_obj`, joined; zero bytes after a member are
// skipped and an empty input gives an empty result. Throws FormatError for a member boundary
// without a valid gzip header, a CRC-32 or length that does not match, input that ends inside a
// member, and, when `max_output` is given, for output that would grow past it (for untrusted
// input).
[[nodiscard]] Bytes gunzip(std::span<const std::uint8_t> bytes_obj,
                           std::optional<std::uint64_t> max_output = std::nullopt);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_HELPERS_H_
