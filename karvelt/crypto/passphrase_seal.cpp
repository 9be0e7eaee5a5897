#include "karvelt/crypto/passphrase_seal.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

#include "karvelt/crypto/openssl_ptr_internal.h"

namespace karvelt::crypto {
namespace {

using internal::check_openssl;
using internal::throw_openssl;

using KdfPtr = std::unique_ptr<EVP_KDF, util::CFree<EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, util::CFree<EVP_KDF_CTX_free>>;

// EVP_EncryptUpdate takes an int length; larger inputs go in pieces of this size.
constexpr std::size_t kMaxEvpPiece = std::size_t{1} << 30;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

void check_key_and_nonce(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
  if (key.size() != kGcmKeyBytes || nonce.size() != kGcmNonceBytes) {
    throw CryptoError("AES-256-GCM takes a 32-byte key and a 12-byte nonce");
  }
}

// Runs `data` through EVP_CipherUpdate in pieces; `out` receives as many bytes as go in (GCM
// is a stream mode) and may be nullptr for additional authenticated data.
void cipher_update(EVP_CIPHER_CTX* context, std::uint8_t* out, std::span<const std::uint8_t> data) {
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t piece = std::min(kMaxEvpPiece, data.size() - done);
    int written = 0;
    check_openssl(EVP_CipherUpdate(context, out == nullptr ? nullptr : out + done, &written,
                                   data.data() + done, static_cast<int>(piece)),
                  "AES-256-GCM update");
    done += piece;
  }
}

internal::CipherCtxPtr gcm_context(std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> nonce, int encrypt) {
  check_key_and_nonce(key, nonce);
  internal::CipherCtxPtr context(EVP_CIPHER_CTX_new());
  if (!context) throw_openssl("cannot create a cipher context");
  // The default GCM nonce length is the 12 bytes used here.
  check_openssl(EVP_CipherInit_ex2(context.get(), EVP_aes_256_gcm(), key.data(), nonce.data(),
                                   encrypt, nullptr),
                "AES-256-GCM init");
  return context;
}

}  // namespace

std::uint64_t scrypt_memory_bytes(const ScryptCost& cost) {
  if (cost.log2_n >= 64) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t table =
      saturating_mul(saturating_mul(128, cost.r), std::uint64_t{1} << cost.log2_n);
  const std::uint64_t blocks = saturating_mul(saturating_mul(128, cost.r), cost.p);
  return table > std::numeric_limits<std::uint64_t>::max() - blocks
             ? std::numeric_limits<std::uint64_t>::max()
             : table + blocks;
}

Bytes random_bytes(std::size_t size) {
  Bytes out(size);
  check_openssl(RAND_bytes(out.data(), static_cast<int>(out.size())), "RAND_bytes");
  return out;
}

SecretBytes derive_scrypt_key(std::string_view passphrase, std::span<const std::uint8_t> salt,
                              const ScryptCost& cost) {
  if (cost.log2_n == 0 || cost.log2_n >= 64) throw CryptoError("scrypt N must be 2^1 to 2^63");
  const KdfPtr kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
  if (!kdf) throw_openssl("cannot fetch scrypt");
  const KdfCtxPtr context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) throw_openssl("cannot create a scrypt context");
  std::uint64_t n = std::uint64_t{1} << cost.log2_n;
  std::uint32_t r = cost.r;
  std::uint32_t p = cost.p;
  // OpenSSL refuses derivations above its default of 32 MiB unless told the bound; the caller
  // has bounded the cost already. One MiB of slack covers OpenSSL's own rounding.
  std::uint64_t max_memory = scrypt_memory_bytes(cost);
  max_memory += max_memory < std::numeric_limits<std::uint64_t>::max() - (1U << 20) ? 1U << 20 : 0;
  // OpenSSL reads the passphrase and salt through non-const pointers without writing them.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<char*>(passphrase.data()), passphrase.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
      OSSL_PARAM_construct_end()};
  SecretBytes key(kGcmKeyBytes);
  check_openssl(EVP_KDF_derive(context.get(), key.data(), key.size(), params), "scrypt");
  return key;
}

Bytes seal_aes256_gcm(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                      std::span<const std::uint8_t> header,
                      std::span<const std::uint8_t> plaintext) {
  const internal::CipherCtxPtr context = gcm_context(key, nonce, 1);
  cipher_update(context.get(), nullptr, header);
  Bytes sealed(plaintext.size() + kGcmTagBytes);
  cipher_update(context.get(), sealed.data(), plaintext);
  int written = 0;
  check_openssl(EVP_EncryptFinal_ex(context.get(), sealed.data() + plaintext.size(), &written),
                "AES-256-GCM final");
  check_openssl(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes,
                                    sealed.data() + plaintext.size()),
                "AES-256-GCM tag");
  return sealed;
}

std::optional<SecretBytes> open_aes256_gcm(std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> header,
                                           std::span<const std::uint8_t> sealed) {
  check_key_and_nonce(key, nonce);
  if (sealed.size() < kGcmTagBytes) return std::nullopt;
  const auto ciphertext = sealed.first(sealed.size() - kGcmTagBytes);
  Bytes tag(sealed.end() - kGcmTagBytes, sealed.end());
  const internal::CipherCtxPtr context = gcm_context(key, nonce, 0);
  cipher_update(context.get(), nullptr, header);
  // Wiped when the tag does not match, and when the caller drops it.
  SecretBytes plaintext(ciphertext.size());
  cipher_update(context.get(), plaintext.data(), ciphertext);
  check_openssl(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag.data()),
                "AES-256-GCM tag");
  // GCM writes nothing at the end; the buffer is there for the call's contract.
  std::uint8_t none[kGcmTagBytes];
  int written = 0;
  if (EVP_DecryptFinal_ex(context.get(), none, &written) != 1) {
    // A tag mismatch queues no error, but clear the queue in case a provider left one.
    ERR_clear_error();
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace karvelt::crypto
