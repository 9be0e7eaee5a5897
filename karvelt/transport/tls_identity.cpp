/*
 * Builds one TLS context and keeps it behind a struct that is complete only here, where unique_ptr
 * can therefore destroy it.
 */
#include "karvelt/transport/tls_identity.h"

#include "karvelt/transport/tls_context_internal.h"

namespace karvelt::transport {

struct TlsIdentity::Context {
  internal::SslCtxPtr context;
};

TlsIdentity::TlsIdentity(EVP_PKEY* identity)
    : context_(std::make_unique<Context>(Context{internal::identity_context(identity)})) {}
TlsIdentity::TlsIdentity(TlsIdentity&&) noexcept = default;
TlsIdentity& TlsIdentity::operator=(TlsIdentity&&) noexcept = default;
TlsIdentity::~TlsIdentity() = default;

// A moved-from identity must not get here: its context_ is null.
SSL_CTX* TlsIdentity::context() const { return context_->context.get(); }

}  // namespace karvelt::transport
