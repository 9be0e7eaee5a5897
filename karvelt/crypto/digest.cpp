/*
 * Hashes data piece by piece through one OpenSSL digest context, which the constructor starts,
 * update() advances and finish() closes; an OpenSSL failure at any of these steps becomes a
 * CryptoError.
 */
#include "karvelt/crypto/digest.h"

#include "karvelt/crypto/openssl_ptr_internal.h"

namespace karvelt::crypto {

struct Sha256::State {
  internal::MdCtxPtr context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context) internal::throw_openssl("cannot create a digest context");
  internal::check_openssl(EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr),
                          "cannot start SHA-256");
}

// Defaulted here, where State is complete, as unique_ptr needs to delete it. A moved-from object
// has a null state_ and may only be assigned to or destroyed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  internal::check_openssl(EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()),
                          "cannot hash");
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  internal::check_openssl(EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length),
                          "cannot finish SHA-256");
  return digest;
}

}  // namespace karvelt::crypto
