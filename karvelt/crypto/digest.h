// SHA-256 over data fed in pieces: the digest that item files are verified by.
//
// Threads: an object is used by one thread at a time; separate objects may be used on several
// threads at once.
#ifndef KARVELT_CRYPTO_DIGEST_H_
#define KARVELT_CRYPTO_DIGEST_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace karvelt::crypto {

inline constexpr std::size_t kSha256Bytes = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;

// One SHA-256 computation. update() any number of times, then finish() once. Throws
// CryptoError when OpenSSL fails. Move-only.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_DIGEST_H_
