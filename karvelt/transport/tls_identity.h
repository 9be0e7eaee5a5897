// This node's identity as the transport presents it: the TLS settings with the certificate made
// in memory from its identity key, made once and used for any number of connections, so that a
// connection that arrives costs no signature of its own before the other side has shown anything.
//
// Threads: const calls (every use by NodeConnection) may run on several threads at once.
#ifndef KARVELT_TRANSPORT_TLS_IDENTITY_H_
#define KARVELT_TRANSPORT_TLS_IDENTITY_H_

#include <openssl/types.h>

#include <memory>

namespace karvelt::transport {

class TlsIdentity {
 public:
  // Makes the certificate from `identity` (an RSA private key, as crypto::get_rsa_keypair loads
  // it; the TLS settings hold a reference, the caller keeps its own). Throws CryptoError when
  // OpenSSL fails.
  explicit TlsIdentity(EVP_PKEY* identity);
  TlsIdentity(TlsIdentity&&) noexcept;
  TlsIdentity& operator=(TlsIdentity&&) noexcept;
  ~TlsIdentity();

  // The TLS settings each connection is made from.
  SSL_CTX* context() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace karvelt::transport

#endif  // KARVELT_TRANSPORT_TLS_IDENTITY_H_
