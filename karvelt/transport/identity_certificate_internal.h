// The certificates of the transport: each node presents one made in memory from its identity key,
// and takes the other's identity from the key of the one it is shown. Not installed.
#ifndef KARVELT_TRANSPORT_IDENTITY_CERTIFICATE_INTERNAL_H_
#define KARVELT_TRANSPORT_IDENTITY_CERTIFICATE_INTERNAL_H_

#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

#include "karvelt/util/c_free.h"

namespace karvelt::transport::internal {

using X509Ptr = std::unique_ptr<X509, util::CFree<X509_free>>;

// A self-signed X.509 certificate of `identity` (an RSA private key): its key is the identity's
// public half, signed with the identity itself. It carries nothing else a peer relies on: names
// and validity are placeholders that no side checks. Throws CryptoError when OpenSSL fails.
X509Ptr identity_certificate(EVP_PKEY* identity);

// The public-key text of the node that presented `chain` (its leaf first, as TLS sends it), when
// the chain is that one certificate, self-signed with a valid signature, with a key that
// crypto::is_identity_key accepts; nullopt for anything else (a chain of more, a certificate
// signed by another key, a non-RSA or short key).
std::optional<std::string> presented_identity(STACK_OF(X509) * chain);

}  // namespace karvelt::transport::internal

#endif  // KARVELT_TRANSPORT_IDENTITY_CERTIFICATE_INTERNAL_H_
