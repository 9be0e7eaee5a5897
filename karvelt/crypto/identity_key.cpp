/*
 * Tests a key's type and size, with null refused before OpenSSL reads it.
 */
#include "karvelt/crypto/identity_key.h"

#include <openssl/evp.h>

namespace karvelt::crypto {

bool is_identity_key(const EVP_PKEY* key) {
  return key != nullptr && EVP_PKEY_is_a(key, "RSA") == 1 &&
         EVP_PKEY_get_bits(key) >= kMinimumKeyBits;
}

}  // namespace karvelt::crypto
