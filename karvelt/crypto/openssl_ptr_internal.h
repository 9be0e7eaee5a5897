// Ownership of OpenSSL handles and the one place OpenSSL errors become exceptions.
// Not installed: only the crypto sources include it.
#ifndef KARVELT_CRYPTO_OPENSSL_PTR_INTERNAL_H_
#define KARVELT_CRYPTO_OPENSSL_PTR_INTERNAL_H_

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "karvelt/util/c_free.h"
#include "karvelt/util/error.h"

namespace karvelt::crypto::internal {

// OpenSSL's handles owned through the library's one deleter, util::CFree, as every C handle is.
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, util::CFree<EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, util::CFree<EVP_CIPHER_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, util::CFree<EVP_MD_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, util::CFree<BIO_free_all>>;

// Throws CryptoError naming `what`, with every queued OpenSSL error appended;
// the thread's error queue is left empty.
[[noreturn]] inline void throw_openssl(std::string_view what) {
  std::string message(what);
  char buffer[256];
  while (const unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buffer, sizeof buffer);
    message += ": ";
    message += buffer;
  }
  throw CryptoError(message);
}

// For OpenSSL calls that return 1 on success.
inline void check_openssl(int rc, std::string_view what) {
  if (rc != 1) throw_openssl(what);
}

}  // namespace karvelt::crypto::internal

#endif  // KARVELT_CRYPTO_OPENSSL_PTR_INTERNAL_H_
