// Which keys a node takes as another node's identity.
//
// Threads: calls may run on several threads at once: a key is only read.
#ifndef KARVELT_CRYPTO_IDENTITY_KEY_H_
#define KARVELT_CRYPTO_IDENTITY_KEY_H_

#include <openssl/types.h>

namespace karvelt::crypto {

// The smallest modulus another node's identity key may have.
inline constexpr int kMinimumKeyBits = 2048;

// True when `key` is an RSA key (not RSA-PSS) with a modulus of at least kMinimumKeyBits; false
// for any other key and for null.
[[nodiscard]] bool is_identity_key(const EVP_PKEY* key);

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_IDENTITY_KEY_H_
