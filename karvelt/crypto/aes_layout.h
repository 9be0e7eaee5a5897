// The layout of the data cipher's output: key length, random prefix and counter blocks. An
// item file is the randomized encryption of its data under the item's key (docs/item_file.md).
//
// Threads: types and constants only: nothing here is shared between threads.
#ifndef KARVELT_CRYPTO_AES_LAYOUT_H_
#define KARVELT_CRYPTO_AES_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace karvelt::crypto {

// Bytes of an item's key (AES-256); data_owned.key holds it as 64 hex digits.
inline constexpr std::size_t kItemKeyBytes = 32;
// Length of the random prefix of a randomized encryption.
inline constexpr std::size_t s_random_aes_bytes = 8;
// Bytes per counter step.
inline constexpr std::size_t s_AES_BLOCK_SIZE = 16;

// The counter values that `encrypted_bytes` bytes of cipher output (a randomized encryption's
// prefix included) use: one per block begun. Cannot overflow.
constexpr std::uint64_t counter_blocks(std::uint64_t encrypted_bytes) {
  return encrypted_bytes / s_AES_BLOCK_SIZE + (encrypted_bytes % s_AES_BLOCK_SIZE != 0 ? 1 : 0);
}

// The bytes of data an item file of `item_file_bytes` holds: all but the random prefix, 0 for a
// file too short to hold one.
constexpr std::uint64_t data_bytes(std::uint64_t item_file_bytes) {
  return item_file_bytes > s_random_aes_bytes ? item_file_bytes - s_random_aes_bytes : 0;
}

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_AES_LAYOUT_H_
