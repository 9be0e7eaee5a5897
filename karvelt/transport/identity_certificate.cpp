#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <optional>
#include <string>

#include "karvelt/crypto/identity_key.h"
#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/transport/identity_certificate_internal.h"

namespace karvelt::transport::internal {
namespace {

using crypto::internal::check_openssl;
using crypto::internal::throw_openssl;

constexpr long kDaySeconds = 24L * 60 * 60;

}  // namespace

X509Ptr identity_certificate(EVP_PKEY* identity) {
  X509Ptr certificate(X509_new());
  if (!certificate) throw_openssl("X509_new");
  check_openssl(X509_set_version(certificate.get(), X509_VERSION_3), "X509_set_version");
  check_openssl(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1), "ASN1_INTEGER_set");
  // A day back, so that a peer whose clock runs behind would not see it as not yet valid were it
  // to look; a year on.
  if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kDaySeconds) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365 * kDaySeconds) == nullptr) {
    throw_openssl("X509_gmtime_adj");
  }
  X509_NAME* name = X509_get_subject_name(certificate.get());
  check_openssl(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("karvelt node"), -1, -1, 0),
      "X509_NAME_add_entry_by_txt");
  check_openssl(X509_set_issuer_name(certificate.get(), name), "X509_set_issuer_name");
  // Only the public half goes in: X509_set_pubkey encodes the SubjectPublicKeyInfo.
  check_openssl(X509_set_pubkey(certificate.get(), identity), "X509_set_pubkey");
  if (X509_sign(certificate.get(), identity, EVP_sha256()) <= 0) throw_openssl("X509_sign");
  return certificate;
}

std::optional<std::string> presented_identity(STACK_OF(X509) * chain) {
  if (chain == nullptr || sk_X509_num(chain) != 1) return std::nullopt;
  X509* certificate = sk_X509_value(chain, 0);
  // The self-signature is checked too, though the handshake itself proves that the peer holds
  // the private key: a certificate that is not what it claims to be is refused, not passed over.
  const bool self_signed = X509_self_signed(certificate, 1) == 1;
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  // A failed signature check leaves its reasons queued; they are not this connection's error.
  ERR_clear_error();
  if (!self_signed || !crypto::is_identity_key(key)) return std::nullopt;
  return crypto::public_key_text(key);
}

}  // namespace karvelt::transport::internal
