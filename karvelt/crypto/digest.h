// SHA-256 over data fed in pieces: the digest that item files are verified by.
#ifndef KARVELT_CRYPTO_DIGEST_H_
#define KARVELT_CRYPTO_DIGEST_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "karvelt/util/byte_sink.h"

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

// A filter in front of another sink that hashes and counts every byte passing through it. The
// digest is taken when the stream ends, before the sink behind it finishes, so that the
// finishing step (a commit, say) can already read it. `out` must outlive the filter.
class HashingSink final : public util::ByteSink {
 public:
  explicit HashingSink(util::ByteSink& out) : out_(out) {}

  void append(std::span<const std::uint8_t> bytes) override;
  void finish() override;

  // Valid once finish() has begun finishing the sink behind.
  const Sha256Digest& digest() const { return digest_; }
  std::uint64_t length() const { return length_; }

 private:
  util::ByteSink& out_;
  Sha256 hash_;
  Sha256Digest digest_{};
  std::uint64_t length_ = 0;
};

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_DIGEST_H_
