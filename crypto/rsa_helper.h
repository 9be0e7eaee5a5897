// The node's RSA identity key pair, signatures and public-key encryption.
#ifndef KARVELT_CRYPTO_RSA_HELPER_H_
#define KARVELT_CRYPTO_RSA_HELPER_H_

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace karvelt::crypto {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const;
};
// An owned OpenSSL key object.
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A private key and its public key (the public one holds no private part).
struct RsaKeyPair {
  PkeyPtr private_key;
  PkeyPtr public_key;
};

// The newest stored pair as keys. When none is stored: nullopt if `noerror`,
// else prints "#Error: RSA Keypair not found in database!" and stops with -7.
std::optional<RsaKeyPair> get_rsa_keypair(bool noerror = false);

// Prints "Generating RSA Key pair, please wait..." and generates a pair with a
// `keysize`-bit modulus and public exponent 65537.
RsaKeyPair generate_rsa_keypair(int keysize);

// Private-key text: lowercase hex of the PKCS#1 RSAPrivateKey DER.
std::string private_key_text(EVP_PKEY* key);
// Public-key text: lowercase hex of the SubjectPublicKeyInfo DER.
std::string public_key_text(EVP_PKEY* key);

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_RSA_HELPER_H_
