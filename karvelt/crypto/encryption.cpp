#include "karvelt/crypto/encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>

#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/util/big_endian_internal.h"

namespace karvelt::crypto {
namespace {

using internal::check_openssl;
using internal::CipherCtxPtr;
using internal::throw_openssl;

constexpr Counter kMaxCounter = ~Counter{0};
// EVP_EncryptUpdate takes an int length; larger inputs go in pieces of this size.
constexpr std::size_t kMaxEvpPiece = std::size_t{1} << 30;
// Output vectors grow by this much ahead of each piece, so the zero fill that resize() must do
// and the cipher's write that follows hit the same cache lines instead of two passes over memory.
constexpr std::size_t kGrowStep = std::size_t{256} << 10;

void fill_random(std::span<std::uint8_t> out) {
  check_openssl(RAND_bytes(out.data(), static_cast<int>(out.size())), "RAND_bytes");
}

const EVP_CIPHER* ctr_cipher_for(std::size_t key_length) {
  switch (key_length) {
    case 16:
      return EVP_aes_128_ctr();
    case 24:
      return EVP_aes_192_ctr();
    case 32:
      return EVP_aes_256_ctr();
    default:
      throw CryptoError("AES key must be 16, 24 or 32 bytes, not " + std::to_string(key_length));
  }
}

// A keystream positioned at counter value `start`. The IV is the whole counter block; OpenSSL
// increments all 16 bytes big-endian, which is the counter layout stored data depends on.
CipherCtxPtr start_keystream(std::span<const std::uint8_t> key, Counter start) {
  const EVP_CIPHER* cipher = ctr_cipher_for(key.size());
  std::array<std::uint8_t, s_AES_BLOCK_SIZE> block;
  util::write_big_endian(block, start);
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw_openssl("EVP_CIPHER_CTX_new");
  check_openssl(EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), block.data(), nullptr),
                "EVP_EncryptInit_ex2");
  return ctx;
}

// XORs the next in.size() keystream bytes into out (same length). CTR decryption is the same
// operation, so both directions use the encrypt call. The context keeps its position inside a
// block between calls, so pieces of any length join seamlessly.
void apply_keystream(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
  while (!in.empty()) {
    const std::size_t piece = std::min(in.size(), kMaxEvpPiece);
    int written = 0;
    check_openssl(EVP_EncryptUpdate(ctx, out, &written, in.data(), static_cast<int>(piece)),
                  "EVP_EncryptUpdate");
    in = in.subspan(piece);
    out += piece;
  }
}

// Appends the transform of `in` to `out`, whose capacity must already hold it.
void append_keystream(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, Bytes& out) {
  while (!in.empty()) {
    const std::size_t piece = std::min(in.size(), kGrowStep);
    const std::size_t at = out.size();
    out.resize(at + piece);
    apply_keystream(ctx, in.first(piece), out.data() + at);
    in = in.subspan(piece);
  }
}

// Consumes the keystream under `in` without keeping the result (the prefix of a randomized
// decryption).
void skip_keystream(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in) {
  std::array<std::uint8_t, s_random_aes_bytes> sink;
  while (!in.empty()) {
    const std::size_t piece = std::min(in.size(), sink.size());
    apply_keystream(ctx, in.first(piece), sink.data());
    in = in.subspan(piece);
  }
}

Counter parse_decimal_counter(std::string_view text) {
  const auto refuse = [&] {
    throw FormatError("AES counter start is not a decimal whole number below 2^128: \"" +
                      std::string(text) + "\"");
  };
  if (text.empty()) refuse();
  Counter value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') refuse();
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kMaxCounter - digit) / 10) refuse();
    value = value * 10 + digit;
  }
  return value;
}

bool overlaps(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.empty() || b.empty()) return false;
  const std::less<const std::uint8_t*> before;
  return before(a.data(), b.data() + b.size()) && before(b.data(), a.data() + a.size());
}

}  // namespace

// ---- CtrStream

struct CtrStream::State {
  CipherCtxPtr ctx;
  std::uint64_t remaining = 0;  // input bytes still expected
  // Encrypted random prefix of a randomized encryption, emitted ahead of the first output.
  std::array<std::uint8_t, s_random_aes_bytes> prefix{};
  std::size_t prefix_pending = 0;
  // Input bytes of a randomized decryption's prefix still to consume without output.
  std::size_t drop_pending = 0;
  bool finished = false;
};

CtrStream::CtrStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
CtrStream::CtrStream(CtrStream&& other) noexcept = default;
CtrStream& CtrStream::operator=(CtrStream&& other) noexcept = default;
CtrStream::~CtrStream() = default;

CtrStream::State& CtrStream::open_state() const {
  if (!state_ || state_->finished) throw CryptoError("AES-CTR stream is not open");
  return *state_;
}

std::size_t CtrStream::output_size(std::size_t input_size) const {
  const State& s = open_state();
  return input_size + s.prefix_pending - std::min(s.drop_pending, input_size);
}

std::size_t CtrStream::update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  State& s = open_state();
  if (in.size() > s.remaining) {
    throw CryptoError("AES-CTR stream fed " + std::to_string(in.size()) + " bytes with only " +
                      std::to_string(s.remaining) + " left of its declared length");
  }
  const std::size_t produced = output_size(in.size());
  if (out.size() < produced) {
    throw CryptoError("AES-CTR stream output buffer holds " + std::to_string(out.size()) +
                      " bytes, " + std::to_string(produced) + " needed");
  }
  // OpenSSL itself accepts only fully equal or disjoint buffers, and a shifted output (prefix
  // emitted or dropped) would overwrite input not yet read.
  const bool in_place = out.data() == in.data() && produced == in.size();
  if (!in_place && overlaps(in, out)) {
    throw CryptoError("AES-CTR stream output overlaps its input");
  }

  std::uint8_t* to = out.data();
  if (s.prefix_pending > 0) {
    to = std::copy_n(s.prefix.begin(), s.prefix_pending, to);
    s.prefix_pending = 0;
  }
  std::span<const std::uint8_t> rest = in;
  if (s.drop_pending > 0) {
    const std::size_t dropped = std::min(s.drop_pending, rest.size());
    skip_keystream(s.ctx.get(), rest.first(dropped));
    s.drop_pending -= dropped;
    rest = rest.subspan(dropped);
  }
  apply_keystream(s.ctx.get(), rest, to);
  s.remaining -= in.size();
  return produced;
}

Bytes CtrStream::update(std::span<const std::uint8_t> in) {
  Bytes out(output_size(in.size()));
  update(in, out);
  return out;
}

Bytes CtrStream::finish() {
  State& s = open_state();
  if (s.remaining != 0) {
    throw CryptoError("AES-CTR stream finished " + std::to_string(s.remaining) +
                      " bytes short of its declared length");
  }
  Bytes tail(s.prefix.begin(), s.prefix.begin() + s.prefix_pending);
  s.prefix_pending = 0;
  s.finished = true;
  // EVP_EncryptFinal_ex is not called: CTR has no padding and it would add no bytes.
  s.ctx.reset();
  return tail;
}

// ---- CipherHelper

CipherHelper::CipherHelper(std::span<const std::uint8_t> aes_key, Counter nonce) : nonce_(nonce) {
  if (aes_key.empty()) {
    SecretBytes drawn(std::size_t{32});
    fill_random({drawn.data(), drawn.size()});
    aes_key_ = std::move(drawn);
  } else {
    aes_key_ = SecretBytes(aes_key);
  }
}

CipherHelper::CipherHelper(std::span<const std::uint8_t> aes_key, std::string_view nonce)
    : CipherHelper(aes_key, parse_decimal_counter(nonce)) {}

Counter CipherHelper::get_nonce() const {
  if (spent_) throw CryptoError("AES counter exhausted: counter value 2^128 - 1 has been used");
  return nonce_;
}

void CipherHelper::advance_nonce(std::uint64_t length, bool prefixed) {
  const Counter size = Counter{length} + (prefixed ? s_random_aes_bytes : 0);
  const Counter blocks = (size + s_AES_BLOCK_SIZE - 1) / s_AES_BLOCK_SIZE;
  if (blocks == 0) return;
  // The call uses counter values nonce_ .. nonce_ + blocks - 1, which must all exist. OpenSSL
  // would wrap to zero silently and reuse counter values, so the range is checked here.
  if (spent_ || blocks - 1 > kMaxCounter - nonce_) {
    throw CryptoError("AES counter would run past 2^128 - 1: " + std::to_string(length) +
                      " bytes refused");
  }
  if (blocks - 1 == kMaxCounter - nonce_) {
    spent_ = true;
  } else {
    nonce_ += blocks;
  }
}

void CipherHelper::move_nonce(std::span<const std::uint8_t> data, bool randomize) {
  advance_nonce(data.size(), randomize);
}

Bytes CipherHelper::encrypt(std::span<const std::uint8_t> plaintext, bool randomize) {
  const CipherCtxPtr ctx = start_keystream(aes_key_.view(), nonce_);
  std::array<std::uint8_t, s_random_aes_bytes> prefix;
  if (randomize) fill_random(prefix);
  Bytes out;
  out.reserve(plaintext.size() + (randomize ? prefix.size() : 0));
  // Everything that can fail for a reason of the caller's is done; from here the counter values
  // are taken, even if OpenSSL should fail below.
  advance_nonce(plaintext.size(), randomize);
  // Prefix and plaintext go through one keystream in two updates, with no concatenated copy.
  if (randomize) append_keystream(ctx.get(), prefix, out);
  append_keystream(ctx.get(), plaintext, out);
  return out;
}

Bytes CipherHelper::decrypt(std::span<const std::uint8_t> encrypted_message, bool randomized) {
  const CipherCtxPtr ctx = start_keystream(aes_key_.view(), nonce_);
  const std::size_t dropped =
      randomized ? std::min(encrypted_message.size(), s_random_aes_bytes) : 0;
  Bytes out;
  out.reserve(encrypted_message.size() - dropped);
  advance_nonce(encrypted_message.size(), randomized);
  skip_keystream(ctx.get(), encrypted_message.first(dropped));
  append_keystream(ctx.get(), encrypted_message.subspan(dropped), out);
  return out;
}

CtrStream CipherHelper::begin_encrypt(std::uint64_t plaintext_length, bool randomize) {
  auto state = std::make_unique<CtrStream::State>();
  state->ctx = start_keystream(aes_key_.view(), nonce_);
  state->remaining = plaintext_length;
  if (randomize) {
    fill_random(state->prefix);
    apply_keystream(state->ctx.get(), state->prefix, state->prefix.data());
    state->prefix_pending = state->prefix.size();
  }
  advance_nonce(plaintext_length, randomize);
  return CtrStream(std::move(state));
}

CtrStream CipherHelper::begin_decrypt(std::uint64_t encrypted_length, bool randomized) {
  auto state = std::make_unique<CtrStream::State>();
  state->ctx = start_keystream(aes_key_.view(), nonce_);
  state->remaining = encrypted_length;
  if (randomized) {
    state->drop_pending =
        static_cast<std::size_t>(std::min<std::uint64_t>(encrypted_length, s_random_aes_bytes));
  }
  advance_nonce(encrypted_length, randomized);
  return CtrStream(std::move(state));
}

}  // namespace karvelt::crypto
