// Sealing bytes under a passphrase: scrypt stretches the passphrase into an AES-256 key, and
// AES-256-GCM encrypts and authenticates the bytes together with a header left in the clear.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_CRYPTO_PASSPHRASE_SEAL_H_
#define KARVELT_CRYPTO_PASSPHRASE_SEAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/util/bytes.h"

namespace karvelt::crypto {

inline constexpr std::size_t kGcmKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// The cost of one scrypt derivation: N = 2^log2_n, block size r, parallelism p. It takes
// about 128 * r * N bytes of memory and time in proportion to N * r * p.
struct ScryptCost {
  std::uint32_t log2_n = 0;
  std::uint32_t r = 0;
  std::uint32_t p = 0;

  friend bool operator==(const ScryptCost&, const ScryptCost&) = default;
};

// The bytes of memory one scrypt derivation of `cost` needs (the 128 * r * N table and the
// 128 * r * p working blocks). Saturates instead of overflowing.
std::uint64_t scrypt_memory_bytes(const ScryptCost& cost);

// `size` fresh bytes from OpenSSL's random generator.
Bytes random_bytes(std::size_t size);

// The 32-byte key scrypt derives from `passphrase` and `salt` at `cost`. The caller bounds the
// cost first: this function spends whatever memory and time it asks for. Throws CryptoError
// when OpenSSL refuses the parameters (log2_n of 0 or past 63, r or p of 0).
SecretBytes derive_scrypt_key(std::string_view passphrase, std::span<const std::uint8_t> salt,
                              const ScryptCost& cost);

// AES-256-GCM of `plaintext` under `key` (32 bytes) and `nonce` (12 bytes), authenticating
// `header` with it: the ciphertext followed by the 16-byte tag. A nonce must never be used
// twice under one key. Throws CryptoError for a key or nonce of the wrong length.
Bytes seal_aes256_gcm(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                      std::span<const std::uint8_t> header,
                      std::span<const std::uint8_t> plaintext);

// The plaintext of `sealed` (ciphertext and tag, as seal_aes256_gcm gives them), or nullopt
// when the tag does not match: a wrong key, or a changed header, ciphertext or tag. Nothing of
// an unauthenticated plaintext is handed out, and the plaintext is wiped when dropped. Throws
// CryptoError for a key or nonce of the wrong length.
std::optional<SecretBytes> open_aes256_gcm(std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> header,
                                           std::span<const std::uint8_t> sealed);

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_PASSPHRASE_SEAL_H_
