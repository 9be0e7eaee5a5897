// Bytes from the operating system's random source, for what must not be guessed by another
// process (the names of temporaries). The lowest layer's own source: cryptography lives above it.
// Not installed.
#ifndef KARVELT_UTIL_RANDOM_INTERNAL_H_
#define KARVELT_UTIL_RANDOM_INTERNAL_H_

#include <cstdint>
#include <span>

namespace karvelt::util {

// Fills `out` from the system's cryptographically secure source (getrandom on Linux,
// BCryptGenRandom on Windows). Throws std::filesystem::filesystem_error when the system refuses.
void fill_random(std::span<std::uint8_t> out);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_RANDOM_INTERNAL_H_
