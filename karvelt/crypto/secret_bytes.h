// Key material that is wiped from memory when it is dropped.
//
// Threads: an object is used by one thread at a time; separate objects may be used on several
// threads at once.
#ifndef KARVELT_CRYPTO_SECRET_BYTES_H_
#define KARVELT_CRYPTO_SECRET_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "karvelt/util/bytes.h"

namespace karvelt::crypto {

// Key bytes, overwritten with OPENSSL_cleanse when dropped or replaced. Move-only; its size
// never changes after construction, so no stale copy is left behind by a reallocation.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // Takes over `bytes` without copying them.
  explicit SecretBytes(Bytes&& bytes) : bytes_(std::move(bytes)) {}
  // `size` zero bytes, to be filled through data().
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { cleanse(); }

  std::uint8_t* data() { return bytes_.data(); }
  std::span<const std::uint8_t> view() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  void cleanse() noexcept;

  Bytes bytes_;
};

// Wipes a text that holds key material (a private-key text) when the scope
// ends, however it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit();

 private:
  std::string& text_;
};

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_SECRET_BYTES_H_
