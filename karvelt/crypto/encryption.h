// The data cipher: AES in CTR mode with a moving counter start.
//
// Threads: a CipherHelper or CtrStream is used by one thread at a time; separate ones may be used
// on several threads at once.
#ifndef KARVELT_CRYPTO_ENCRYPTION_H_
#define KARVELT_CRYPTO_ENCRYPTION_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "karvelt/crypto/aes_layout.h"
#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/error.h"

namespace karvelt::crypto {

// A 128-bit AES-CTR counter value. The counter block of value v is v as a 16-byte big-endian
// integer; there is no fixed nonce part, so carries run through all 16 bytes.
__extension__ typedef unsigned __int128 Counter;

class CipherHelper;

// One encryption or decryption fed in chunks, for data larger than memory. The concatenation of
// every update's output and finish()'s output is byte for byte the result of the whole call over
// the same data (encrypt/decrypt with the same randomize flag; for a randomized encryption, with
// the same random prefix).
//
// The total input length is declared up front, so the helper checks the counter range and moves
// its counter start by the whole call's advance when the stream begins, before any byte is
// transformed. The stream then owns its keystream and does not refer back to its helper: the
// helper may be used or dropped meanwhile, and a stream that fails or is abandoned leaves its
// counter values reserved, never handed out again.
//
// A randomized encryption emits its 8 encrypted prefix bytes ahead of the first update's output
// (or from finish() when update was never called); a randomized decryption consumes the first 8
// input bytes and emits nothing for them. Move-only.
class CtrStream {
 public:
  CtrStream(CtrStream&& other) noexcept;
  CtrStream& operator=(CtrStream&& other) noexcept;
  ~CtrStream();

  // Exact length of the output of the next update of `input_size` bytes.
  [[nodiscard]] std::size_t output_size(std::size_t input_size) const;

  // Transforms `in` and writes the output to the front of `out`, returning its length
  // (output_size(in.size())). `out` must be at least that long and must not overlap `in`, except
  // that it may be `in` itself when the output length equals the input length (the update then
  // works in place). Throws CryptoError, consuming nothing, when `in` runs past the declared total,
  // `out` is too short or overlaps, or the stream has finished
  // or was moved from.
  std::size_t update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  [[nodiscard]] Bytes update(std::span<const std::uint8_t> in);

  // Ends the stream and returns the output not yet given (the encrypted prefix of a randomized
  // encryption whose update was never called; otherwise nothing). Throws CryptoError when fewer
  // bytes than declared were fed; the stream then stays open.
  [[nodiscard]] Bytes finish();

 private:
  friend class CipherHelper;
  struct State;
  explicit CtrStream(std::unique_ptr<State> state);

  State& open_state() const;

  std::unique_ptr<State> state_;
};

// Encrypts and decrypts one item's data under one AES key with a counter start (`nonce`) that
// moves past every counter value a call uses, so successive calls under the same key never reuse
// one. A key of 16, 24 or 32 bytes selects AES-128, -192 or -256. Every call sets up a fresh
// keystream at the counter start of that moment. Failures throw; nothing is printed. Move-only:
// a copy would hand out the same counter values twice. One caller at a time.
class CipherHelper {
 public:
  // A non-empty `aes_key` is stored unchanged, whatever its length (a length AES does not take
  // fails later, in encrypt and decrypt); an empty one is replaced by 32 fresh random bytes.
  explicit CipherHelper(std::span<const std::uint8_t> aes_key = {}, Counter nonce = 0);
  // A counter start of any integer type; a negative one throws CryptoError.
  template <std::integral T>
  CipherHelper(std::span<const std::uint8_t> aes_key, T nonce);
  // A counter start as decimal text, as a database column may hand it over: ASCII digits only
  // (leading zeros allowed), at most 2^128 - 1. Anything else throws FormatError.
  CipherHelper(std::span<const std::uint8_t> aes_key, std::string_view nonce);

  CipherHelper(CipherHelper&& other) noexcept = default;
  CipherHelper& operator=(CipherHelper&& other) noexcept = default;
  CipherHelper(const CipherHelper&) = delete;
  CipherHelper& operator=(const CipherHelper&) = delete;

  std::span<const std::uint8_t> aes_key() const { return aes_key_.view(); }

  // The counter start: the counter value of the first block of the next call. Throws CryptoError
  // once a call has used counter value 2^128 - 1, since the next start has no 128-bit value.
  [[nodiscard]] Counter get_nonce() const;

  // Moves the counter start by ceil((data.size() + (randomize ? 8 : 0)) / 16) blocks. Throws
  // CryptoError, leaving the counter start unchanged, when that would use a value past
  // 2^128 - 1.
  void move_nonce(std::span<const std::uint8_t> data, bool randomize);

  // The plaintext XOR the keystream from the current counter start, preceded with `randomize` by
  // 8 fresh random bytes that are encrypted with it (output length: plaintext length + 8). The
  // counter start moves as move_nonce(plaintext, randomize) does. A key of the wrong length or a
  // counter overflow throws CryptoError before the counter start moves.
  [[nodiscard]] Bytes encrypt(std::span<const std::uint8_t> plaintext, bool randomize = false);

  // The input XOR the keystream from the current counter start; with `randomized`, less its first
  // 8 bytes (an input shorter than 8 gives nothing). The counter start moves as
  // move_nonce(encrypted_message, randomized) does: with `randomized` the 8 prefix bytes, already
  // part of the input, are counted a second time, as the stored counter ranges assume. Fails as
  // encrypt does.
  [[nodiscard]] Bytes decrypt(std::span<const std::uint8_t> encrypted_message,
                              bool randomized = false);

  // Streams in bounded memory; see CtrStream. The lengths are those the whole call would get:
  // the plaintext's for encryption, the whole encrypted message's (prefix included) for
  // decryption. Fails as the whole call does, before the counter start moves.
  [[nodiscard]] CtrStream begin_encrypt(std::uint64_t plaintext_length, bool randomize = false);
  [[nodiscard]] CtrStream begin_decrypt(std::uint64_t encrypted_length, bool randomized = false);

 private:
  template <std::integral T>
  static Counter checked_counter(T nonce);

  void advance_nonce(std::uint64_t length, bool prefixed);

  SecretBytes aes_key_;
  Counter nonce_ = 0;
  // Set once counter value 2^128 - 1 has been used; nonce_ is then meaningless.
  bool spent_ = false;
};

template <std::integral T>
CipherHelper::CipherHelper(std::span<const std::uint8_t> aes_key, T nonce)
    : CipherHelper(aes_key, checked_counter(nonce)) {}

template <std::integral T>
Counter CipherHelper::checked_counter(T nonce) {
  if constexpr (std::is_signed_v<T>) {
    if (nonce < 0) throw CryptoError("AES counter start must not be negative");
  }
  return static_cast<Counter>(nonce);
}

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_ENCRYPTION_H_
