#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <optional>
#include <string>

#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/transport/identity_certificate_internal.h"
#include "karvelt/transport/tls_context_internal.h"

namespace karvelt::transport::internal {
namespace {

using crypto::internal::check_openssl;
using crypto::internal::throw_openssl;

// Stands in for X509_verify_cert: no trust store is consulted, the key is the identity.
int check_peer_certificate(X509_STORE_CTX* store, void*) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* check = static_cast<PeerCheck*>(SSL_get_app_data(ssl));
  // The chain as the peer sent it, its own certificate first.
  const std::optional<std::string> presented =
      presented_identity(X509_STORE_CTX_get0_untrusted(store));
  if (!presented) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  check->presented = *presented;
  if (check->pinned && *check->pinned != *presented) {
    check->mismatch = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  return 1;
}

}  // namespace

SslCtxPtr identity_context(EVP_PKEY* identity) {
  SslCtxPtr context(SSL_CTX_new(TLS_method()));
  if (!context) throw_openssl("SSL_CTX_new");
  SSL_CTX* ctx = context.get();
  check_openssl(SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION),
                "SSL_CTX_set_min_proto_version");
  check_openssl(SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION),
                "SSL_CTX_set_max_proto_version");
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // In TLS 1.3 SSL_OP_NO_TICKET alone still sends tickets for a server-side cache; with none
  // sent and no cache, no session outlives its connection.
  check_openssl(SSL_CTX_set_num_tickets(ctx, 0), "SSL_CTX_set_num_tickets");
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // A connection between messages gives its record buffers back (some 34 KiB): a thousand idle
  // ones then hold little more than their TLS state.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  const X509Ptr certificate = identity_certificate(identity);
  check_openssl(SSL_CTX_use_certificate(ctx, certificate.get()), "SSL_CTX_use_certificate");
  check_openssl(SSL_CTX_use_PrivateKey(ctx, identity), "SSL_CTX_use_PrivateKey");
  check_openssl(SSL_CTX_check_private_key(ctx), "SSL_CTX_check_private_key");
  // The answerer asks for the dialler's certificate and both refuse a peer without one.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, check_peer_certificate, nullptr);
  return context;
}

SslPtr new_connection(SSL_CTX* context, PeerCheck& check) {
  SslPtr ssl(SSL_new(context));
  if (!ssl) throw_openssl("SSL_new");
  check_openssl(SSL_set_app_data(ssl.get(), &check), "SSL_set_app_data");
  return ssl;
}

}  // namespace karvelt::transport::internal
