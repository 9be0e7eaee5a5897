// The node's RSA identity key pair, signatures and public-key encryption.
//
// Threads: calls may run on several threads at once: a key is only read, and the calls that read
// the node's key pair open their own database connection.
#ifndef KARVELT_CRYPTO_RSA_HELPER_H_
#define KARVELT_CRYPTO_RSA_HELPER_H_

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/util/bytes.h"
#include "karvelt/util/c_free.h"

namespace karvelt::crypto {

// An owned OpenSSL key object.
using PkeyPtr = std::unique_ptr<EVP_PKEY, util::CFree<EVP_PKEY_free>>;

// A private key and its public key (the public one holds no private part).
struct RsaKeyPair {
  PkeyPtr private_key;
  PkeyPtr public_key;
};

// Every function below that takes a key throws CryptoError when it is null or
// not an RSA key (RSA-PSS keys included).

// ---- Identity key pair -------------------------------------------------------

// The newest stored pair as keys. A stored row whose private-key text is empty
// or NULL counts as no pair. When none is stored: nullopt if `noerror`, else
// prints "#Error: RSA Keypair not found in database!" and stops with -7.
// Stops with -2 when the node database is missing. Stored texts that are not
// hex throw FormatError; hex that does not import as described at
// import_private_key / import_public_key (an empty public-key text included)
// throws CryptoError.
std::optional<RsaKeyPair> get_rsa_keypair(bool noerror = false);

// Prints "Generating RSA Key pair, please wait..." and generates a pair with a
// `keysize`-bit modulus and public exponent 65537. Nothing is stored. Throws
// CryptoError for a size OpenSSL refuses (below 512 bits).
RsaKeyPair generate_rsa_keypair(int keysize);

// Private-key text: lowercase hex of the PKCS#1 RSAPrivateKey DER. Throws
// CryptoError for a key without a private part.
std::string private_key_text(const EVP_PKEY* key);
// Public-key text: lowercase hex of the SubjectPublicKeyInfo DER (1100 digits
// for a 4096-bit key with exponent 65537). A private key gives its public half.
std::string public_key_text(const EVP_PKEY* key);

// The size of the key's modulus in bits.
int rsa_key_bits(const EVP_PKEY* key);

// Key import. `data` must hold exactly one unencrypted RSA key and nothing
// after it, in DER or PEM:
//   private: PKCS#1 RSAPrivateKey or PKCS#8 PrivateKeyInfo;
//   public:  SubjectPublicKeyInfo (rsaEncryption) or PKCS#1 RSAPublicKey.
// A public key never comes back holding a private part, and a private key is
// not accepted where a public one is asked for (nor the reverse). Encrypted
// keys are refused, never prompted for. Anything else throws CryptoError.
PkeyPtr import_private_key(std::span<const std::uint8_t> data);
PkeyPtr import_public_key(std::span<const std::uint8_t> data);
// from_hex of a key text (whitespace rules of util::from_hex), then the import
// above. Throws FormatError for bad hex, CryptoError for bytes that are no key.
PkeyPtr private_key_from_text(std::string_view text);
PkeyPtr public_key_from_text(std::string_view text);

// Writes the DER of `key` to `filename`: PKCS#1 RSAPrivateKey when it has a
// private part, else SubjectPublicKeyInfo. The file is replaced whole (written
// beside it and renamed), so a failure leaves no partial key file; a private
// key's file is owner-only (0600) from its creation on, whatever the umask.
// When the file cannot be written, prints "Exception raised at save key file
// <OS error description>" and returns false.
bool save_key(const std::filesystem::path& filename, const EVP_PKEY* key);

// Reads the whole file and imports it as a private key or, failing that, a
// public key (forms as for the import functions). When the file cannot be
// opened or read, prints "Exception raised at load key file <OS error
// description>" and returns nullopt. A readable file that holds no key throws
// CryptoError.
std::optional<PkeyPtr> load_key(const std::filesystem::path& filename);

// ---- Signatures --------------------------------------------------------------
// RSASSA-PKCS1-v1_5 with SHA-512 over the message bytes; the signature is as
// long as the modulus (512 bytes for 4096 bits) and the same for the same key
// and message.

// Throws CryptoError for a key without a private part.
Bytes create_digest(std::span<const std::uint8_t> message, EVP_PKEY* rsa_prv_key);
// Prints "Warning: create_digest was called with non-bytes variable: auto
// encodes it to bytes", then signs the UTF-8 bytes of `message`.
Bytes create_digest(std::string_view message, EVP_PKEY* rsa_prv_key);

// True when `signature` is valid for `message`. Every defect of the signature
// (wrong length, empty, out of range, bad padding, another hash, another key)
// gives false, never an exception, and leaves no entry on the thread's OpenSSL
// error queue.
[[nodiscard]] bool verify_digest(std::span<const std::uint8_t> message, EVP_PKEY* rsa_pub_key,
                                 std::span<const std::uint8_t> signature);

// The signed form of a node address: ip + "_" + port + "_" + pub_key + "_end",
// every part taken unchanged (texts are UTF-8 already; the port is its digits
// as stored, so "46000" and "046000" differ). Callers build with it what
// verify_address_digest checks.
Bytes _make_address_string(std::string_view ip, std::string_view port, std::string_view pub_key);

// create_digest over _make_address_string(ip, port, pub_key); prints nothing.
// `pub_key` is public-key text.
Bytes create_address_digest(EVP_PKEY* rsa_prv_key, std::string_view ip, std::string_view port,
                            std::string_view pub_key);

// verify_digest(bmessage, pub_key, digest). Note the order: message, signature, key.
[[nodiscard]] bool verify_address_digest(std::span<const std::uint8_t> bmessage,
                                         std::span<const std::uint8_t> digest, EVP_PKEY* pub_key);

// ---- Public-key encryption ---------------------------------------------------
// RSAES-OAEP with SHA-1, MGF1-SHA-1 and an empty label. The ciphertext is as
// long as the modulus; a fresh random seed makes every encryption different.

// Throws CryptoError for a message longer than the modulus length minus 42
// bytes (470 for 4096 bits).
Bytes pub_encrypt(EVP_PKEY* pubkey, std::span<const std::uint8_t> message);
// Throws CryptoError when `message` is not exactly as long as the modulus,
// fails the OAEP check (tampered, another key) or `prvkey` has no private part.
Bytes prv_decrypt(EVP_PKEY* prvkey, std::span<const std::uint8_t> message);

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_RSA_HELPER_H_
