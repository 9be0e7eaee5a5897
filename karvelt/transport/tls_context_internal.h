// The TLS settings of the transport, the same for the side that dials and the side that answers.
// Not installed.
#ifndef KARVELT_TRANSPORT_TLS_CONTEXT_INTERNAL_H_
#define KARVELT_TRANSPORT_TLS_CONTEXT_INTERNAL_H_

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>

#include "karvelt/util/c_free.h"

namespace karvelt::transport::internal {

using SslCtxPtr = std::unique_ptr<SSL_CTX, util::CFree<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, util::CFree<SSL_free>>;

// What the certificate check learnt of the other side, for one SSL (its app data, which must
// outlive the handshake). `pinned`: the public-key text the dialler expects, or none.
struct PeerCheck {
  std::optional<std::string> pinned;
  // The public-key text of the certificate shown (transport/identity_certificate_internal.h);
  // empty when it was refused.
  std::string presented;
  // The certificate was an acceptable identity, but not the pinned one.
  bool mismatch = false;
};

// A context for one connection, presenting a certificate made now from `identity` (an RSA
// private key, kept in memory only): TLS 1.3 and nothing else, no session tickets, no session
// cache, no renegotiation, no compression. Each side requires the other's certificate, and the
// default chain verification is replaced by exactly this: the chain is one certificate that
// presented_identity accepts and, where a key is pinned, of that key; the SSL's PeerCheck tells
// what was found. Throws CryptoError when OpenSSL fails.
SslCtxPtr identity_context(EVP_PKEY* identity);

// A connection of `context` with `check` as its app data.
SslPtr new_connection(SSL_CTX* context, PeerCheck& check);

}  // namespace karvelt::transport::internal

#endif  // KARVELT_TRANSPORT_TLS_CONTEXT_INTERNAL_H_
