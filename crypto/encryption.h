// The data cipher: AES in CTR mode with a moving counter start.
#ifndef KARVELT_CRYPTO_ENCRYPTION_H_
#define KARVELT_CRYPTO_ENCRYPTION_H_

namespace karvelt::crypto {}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_ENCRYPTION_H_
