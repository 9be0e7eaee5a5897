/*
 * Wipes key bytes in place with OPENSSL_cleanse, which compilers do not drop as a dead store.
 */
#include "karvelt/crypto/secret_bytes.h"

#include <openssl/crypto.h>

namespace karvelt::crypto {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Moving onto itself would otherwise wipe the live key.
  if (this != &other) {
    cleanse();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SecretBytes::cleanse() noexcept { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

WipeOnExit::~WipeOnExit() { OPENSSL_cleanse(text_.data(), text_.size()); }

}  // namespace karvelt::crypto
