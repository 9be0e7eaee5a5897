#include "karvelt/crypto/rsa_helper.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/console.h"
#include "karvelt/util/error.h"
#include "karvelt/util/fatal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::crypto {
namespace {

using internal::check_openssl;
using internal::MdCtxPtr;
using internal::PkeyCtxPtr;
using internal::throw_openssl;

using BignumPtr = std::unique_ptr<BIGNUM, util::CFree<BN_free>>;
using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, util::CFree<OSSL_DECODER_CTX_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, util::CFree<OSSL_PARAM_free>>;

constexpr BN_ULONG kPublicExponent = 65537;

// The EVP_PKEY_CTX_set_rsa_* setters report success as any positive value.
void check_positive(int rc, std::string_view what) {
  if (rc <= 0) throw_openssl(what);
}

void require_rsa(const EVP_PKEY* key, std::string_view what) {
  if (key == nullptr || EVP_PKEY_is_a(key, "RSA") != 1) {
    throw CryptoError(std::string(what) + ": not an RSA key");
  }
}

// Asks only whether d is there (a null buffer makes OpenSSL report its size
// without copying it), so no copy of the secret is made.
bool has_private_part(const EVP_PKEY* key) {
  OSSL_PARAM query[] = {OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_D, nullptr, 0), OSSL_PARAM_END};
  return EVP_PKEY_get_params(key, query) == 1 && OSSL_PARAM_modified(&query[0]) == 1;
}

// i2d_PrivateKey writes PKCS#1 RSAPrivateKey for an RSA key, i2d_PUBKEY writes
// SubjectPublicKeyInfo. A first call without output only measures, so the DER
// lands directly in a buffer we wipe.
template <typename Encode>
SecretBytes to_der(const EVP_PKEY* key, Encode encode, std::string_view what) {
  const int size = encode(key, nullptr);
  if (size <= 0) throw_openssl(what);
  SecretBytes der(static_cast<std::size_t>(size));
  unsigned char* out = der.data();
  if (encode(key, &out) != size) throw_openssl(what);
  return der;
}

SecretBytes private_der(const EVP_PKEY* key, std::string_view what) {
  require_rsa(key, what);
  if (!has_private_part(key)) throw CryptoError(std::string(what) + ": key has no private part");
  return to_der(key, i2d_PrivateKey, what);
}

int refuse_passphrase(char*, std::size_t, std::size_t*, const OSSL_PARAM[], void*) { return 0; }

// `selection` is EVP_PKEY_KEYPAIR, EVP_PKEY_PUBLIC_KEY, or 0 for either.
PkeyPtr decode_rsa(std::span<const std::uint8_t> data, int selection, std::string_view what) {
  EVP_PKEY* decoded = nullptr;
  // With no input type or structure given, the decoder tries DER and PEM and
  // every structure that can carry the selected parts; the key type "RSA"
  // keeps out RSA-PSS and other algorithms.
  const DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&decoded, nullptr, nullptr, "RSA",
                                                        selection, nullptr, nullptr));
  if (!ctx) throw_openssl(what);
  // An encrypted key would make the decoder ask for a passphrase: refuse it
  // rather than let a library function prompt.
  check_openssl(OSSL_DECODER_CTX_set_passphrase_cb(ctx.get(), refuse_passphrase, nullptr), what);
  const unsigned char* next = data.data();
  std::size_t left = data.size();
  const int rc = OSSL_DECODER_from_data(ctx.get(), &next, &left);
  PkeyPtr key(decoded);
  if (rc != 1 || !key) throw_openssl(what);
  if (left != 0) throw CryptoError(std::string(what) + ": bytes after the key");
  return key;
}

// The public half as a key of its own. Only n and e are exported, so nothing
// secret is copied and the new key cannot hold a private part.
PkeyPtr public_half(const EVP_PKEY* key) {
  OSSL_PARAM* exported = nullptr;
  const int exported_rc = EVP_PKEY_todata(key, EVP_PKEY_PUBLIC_KEY, &exported);
  const ParamsPtr params(exported);
  if (exported_rc != 1) throw_openssl("EVP_PKEY_todata");
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx) throw_openssl("EVP_PKEY_CTX_new_from_name");
  check_openssl(EVP_PKEY_fromdata_init(ctx.get()), "EVP_PKEY_fromdata_init");
  EVP_PKEY* made = nullptr;
  const int made_rc = EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get());
  PkeyPtr public_key(made);
  if (made_rc != 1) throw_openssl("EVP_PKEY_fromdata");
  return public_key;
}

// PKCS#1 v1.5 is OpenSSL's default RSA padding; it is set anyway because every
// peer checks signatures in exactly this form.
// Fetched once: looking the digest up by name on every signature costs more
// than hashing a short message.
const EVP_MD* sha512() {
  static const std::unique_ptr<EVP_MD, util::CFree<EVP_MD_free>> md(
      EVP_MD_fetch(nullptr, "SHA512", nullptr));
  if (!md) throw_openssl("EVP_MD_fetch SHA512");
  return md.get();
}

void use_pkcs1_sha512(EVP_PKEY_CTX* pctx) {
  check_positive(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING),
                 "EVP_PKEY_CTX_set_rsa_padding");
}

PkeyCtxPtr oaep_context(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*), std::string_view what) {
  require_rsa(key, what);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx) throw_openssl(what);
  check_openssl(init(ctx.get()), what);
  // SHA-1 for both the label hash and MGF1 is what peers decrypt with. The
  // label stays OpenSSL's default, the empty one.
  check_positive(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), what);
  check_positive(EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), "SHA1", nullptr), what);
  check_positive(EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), "SHA1", nullptr), what);
  return ctx;
}

void print_load_error(const std::string& description) {
  util::print_line("Exception raised at load key file " + description);
}

}  // namespace

std::optional<RsaKeyPair> get_rsa_keypair(bool noerror) {
  std::optional<store::HexKeyPair> texts = store::get_rsa_hex_keys();
  if (!texts || texts->privkey.empty()) {
    if (noerror) return std::nullopt;
    util::fatal_stop(util::kExitKeyPairMissing, "#Error: RSA Keypair not found in database!");
  }
  const WipeOnExit wipe(texts->privkey);
  PkeyPtr private_key = private_key_from_text(texts->privkey);
  PkeyPtr public_key = public_key_from_text(texts->pubkey);
  return RsaKeyPair{std::move(private_key), std::move(public_key)};
}

RsaKeyPair generate_rsa_keypair(int keysize) {
  util::print_line("Generating RSA Key pair, please wait...");
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx) throw_openssl("EVP_PKEY_CTX_new_from_name");
  check_openssl(EVP_PKEY_keygen_init(ctx.get()), "EVP_PKEY_keygen_init");
  check_positive(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), keysize),
                 "EVP_PKEY_CTX_set_rsa_keygen_bits");
  const BignumPtr exponent(BN_new());
  if (!exponent || BN_set_word(exponent.get(), kPublicExponent) != 1) throw_openssl("BN_set_word");
  check_positive(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()),
                 "EVP_PKEY_CTX_set1_rsa_keygen_pubexp");
  EVP_PKEY* generated = nullptr;
  const int rc = EVP_PKEY_generate(ctx.get(), &generated);
  PkeyPtr private_key(generated);
  if (rc != 1) throw_openssl("EVP_PKEY_generate");
  PkeyPtr public_key = public_half(private_key.get());
  return RsaKeyPair{std::move(private_key), std::move(public_key)};
}

std::string private_key_text(const EVP_PKEY* key) {
  return util::to_hex(private_der(key, "private_key_text").view());
}

std::string public_key_text(const EVP_PKEY* key) {
  require_rsa(key, "public_key_text");
  return util::to_hex(to_der(key, i2d_PUBKEY, "i2d_PUBKEY").view());
}

int rsa_key_bits(const EVP_PKEY* key) {
  require_rsa(key, "rsa_key_bits");
  return EVP_PKEY_get_bits(key);
}

PkeyPtr import_private_key(std::span<const std::uint8_t> data) {
  return decode_rsa(data, EVP_PKEY_KEYPAIR, "import_private_key");
}

PkeyPtr import_public_key(std::span<const std::uint8_t> data) {
  return decode_rsa(data, EVP_PKEY_PUBLIC_KEY, "import_public_key");
}

PkeyPtr private_key_from_text(std::string_view text) {
  const SecretBytes der(util::from_hex(text));
  return import_private_key(der.view());
}

PkeyPtr public_key_from_text(std::string_view text) {
  return import_public_key(util::from_hex(text));
}

bool save_key(const std::filesystem::path& filename, const EVP_PKEY* key) {
  require_rsa(key, "save_key");
  const bool is_private = has_private_part(key);
  const SecretBytes der =
      is_private ? private_der(key, "save_key") : to_der(key, i2d_PUBKEY, "save_key");
  const std::span<const std::uint8_t> bytes = der.view();
  try {
    util::write_file_replacing(
        filename, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        is_private ? util::FileMode::kOwnerOnly : util::FileMode::kDefault);
  } catch (const std::filesystem::filesystem_error& error) {
    util::print_line("Exception raised at save key file " + error.code().message());
    return false;
  }
  return true;
}

std::optional<PkeyPtr> load_key(const std::filesystem::path& filename) {
  // Sized up front so the key bytes sit in one buffer that is wiped, not in
  // abandoned copies left behind by a growing one. file_size also reports a
  // missing file or a directory with the system's own description.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(filename, error);
  if (error) {
    print_load_error(error.message());
    return std::nullopt;
  }
  SecretBytes content(static_cast<std::size_t>(size));
  errno = 0;
  std::ifstream in(filename, std::ios::binary);
  in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size));
  if (!in) {
    print_load_error(std::generic_category().message(errno != 0 ? errno : EIO));
    return std::nullopt;
  }
  return decode_rsa(content.view(), 0, "load_key");
}

Bytes create_digest(std::span<const std::uint8_t> message, EVP_PKEY* rsa_prv_key) {
  require_rsa(rsa_prv_key, "create_digest");
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) throw_openssl("EVP_MD_CTX_new");
  EVP_PKEY_CTX* pctx = nullptr;  // Owned by ctx.
  check_openssl(EVP_DigestSignInit(ctx.get(), &pctx, sha512(), nullptr, rsa_prv_key),
                "EVP_DigestSignInit");
  use_pkcs1_sha512(pctx);
  Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(rsa_prv_key)));
  std::size_t length = signature.size();
  check_openssl(
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()),
      "EVP_DigestSign");
  signature.resize(length);
  return signature;
}

Bytes create_digest(std::string_view message, EVP_PKEY* rsa_prv_key) {
  util::print_line(
      "Warning: create_digest was called with non-bytes variable: auto encodes it to bytes");
  return create_digest(as_bytes(message), rsa_prv_key);
}

bool verify_digest(std::span<const std::uint8_t> message, EVP_PKEY* rsa_pub_key,
                   std::span<const std::uint8_t> signature) {
  require_rsa(rsa_pub_key, "verify_digest");
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) throw_openssl("EVP_MD_CTX_new");
  EVP_PKEY_CTX* pctx = nullptr;  // Owned by ctx.
  check_openssl(EVP_DigestVerifyInit(ctx.get(), &pctx, sha512(), nullptr, rsa_pub_key),
                "EVP_DigestVerifyInit");
  use_pkcs1_sha512(pctx);
  // A bad signature is an answer, yet OpenSSL still queues its reasons. Drop
  // exactly those (entries queued before us stay), so none of them turns up
  // later in the message of an unrelated failure.
  ERR_set_mark();
  const int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                  message.size());
  if (rc == 1) {
    ERR_clear_last_mark();
    return true;
  }
  ERR_pop_to_mark();
  return false;
}

Bytes _make_address_string(std::string_view ip, std::string_view port, std::string_view pub_key) {
  Bytes address;
  address.reserve(ip.size() + port.size() + pub_key.size() + 6);
  for (const std::string_view part : {ip, std::string_view("_"), port, std::string_view("_"),
                                      pub_key, std::string_view("_end")}) {
    const std::span<const std::uint8_t> bytes = as_bytes(part);
    address.insert(address.end(), bytes.begin(), bytes.end());
  }
  return address;
}

Bytes create_address_digest(EVP_PKEY* rsa_prv_key, std::string_view ip, std::string_view port,
                            std::string_view pub_key) {
  const Bytes address = _make_address_string(ip, port, pub_key);
  return create_digest(std::span<const std::uint8_t>(address), rsa_prv_key);
}

bool verify_address_digest(std::span<const std::uint8_t> bmessage,
                           std::span<const std::uint8_t> digest, EVP_PKEY* pub_key) {
  return verify_digest(bmessage, pub_key, digest);
}

Bytes pub_encrypt(EVP_PKEY* pubkey, std::span<const std::uint8_t> message) {
  const PkeyCtxPtr ctx = oaep_context(pubkey, EVP_PKEY_encrypt_init, "pub_encrypt");
  Bytes ciphertext(static_cast<std::size_t>(EVP_PKEY_get_size(pubkey)));
  std::size_t length = ciphertext.size();
  check_openssl(
      EVP_PKEY_encrypt(ctx.get(), ciphertext.data(), &length, message.data(), message.size()),
      "EVP_PKEY_encrypt");
  ciphertext.resize(length);
  return ciphertext;
}

Bytes prv_decrypt(EVP_PKEY* prvkey, std::span<const std::uint8_t> message) {
  const PkeyCtxPtr ctx = oaep_context(prvkey, EVP_PKEY_decrypt_init, "prv_decrypt");
  const auto modulus_size = static_cast<std::size_t>(EVP_PKEY_get_size(prvkey));
  // OpenSSL reads a shorter ciphertext as a number with leading zero bytes and
  // may well decrypt it; a ciphertext made by pub_encrypt is exactly this long.
  if (message.size() != modulus_size) {
    throw CryptoError("prv_decrypt: ciphertext of " + std::to_string(message.size()) +
                      " bytes, the key needs " + std::to_string(modulus_size));
  }
  Bytes plaintext(modulus_size);
  std::size_t length = plaintext.size();
  check_openssl(
      EVP_PKEY_decrypt(ctx.get(), plaintext.data(), &length, message.data(), message.size()),
      "EVP_PKEY_decrypt");
  plaintext.resize(length);
  return plaintext;
}

}  // namespace karvelt::crypto
