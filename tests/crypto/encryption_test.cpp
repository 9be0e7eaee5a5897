/*
 * Compares the AES counter-mode helper and its chunked stream with published vectors and with a
 * keystream rebuilt here from plain AES blocks. The state under test is the helper's 128-bit
 * counter start: a call that takes data reserves one value for each begun 16-byte block, and the
 * next call starts at the first unused value. Randomized messages carry an 8-byte prefix that also
 * takes keystream. The whole-message calls are checked first and then serve as the reference for
 * the streams, which reserve their range from a helper when they begin. Refused calls must leave
 * the helper or stream where it stood, so several tests read the counter again or carry on after
 * an exception.
 */
#include "karvelt/crypto/encryption.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/util/error.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::crypto {
namespace {

using util::from_hex;

// Valid for 0 to 127 bits: a shift by the full 128-bit width is undefined, so the top value is
// built by complement instead.
constexpr Counter pow2(int bits) { return Counter{1} << bits; }
constexpr Counter kMax = ~Counter{0};

// Digits come out lowest first, so each is put in front of the text. The loop body runs before the
// test so that zero gives "0" and not an empty string.
std::string dec(Counter v) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return text;
}

// Counter values compared as decimal text, so a failure prints them readably.
#define EXPECT_COUNTER_EQ(a, b) EXPECT_EQ(dec(a), dec(b))

// The keystream CTR mode must produce from `start`, built without CTR mode: AES-ECB of each
// counter block, the counter written big-endian over all 16 bytes.
Bytes reference_keystream(std::span<const std::uint8_t> key, Counter start, std::size_t blocks) {
  // Any length other than 16 or 24 falls through to AES-256, which reads 32 key bytes, so callers
  // must pass a key of a valid AES length.
  const EVP_CIPHER* ecb = key.size() == 16   ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                                             : EVP_aes_256_ecb();
  internal::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx.get(), ecb, key.data(), nullptr, nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(blocks * 16);
  for (std::size_t i = 0; i < blocks; ++i) {
    // The addition is modulo 2^128, so callers keep start + blocks - 1 within the counter's range.
    Counter v = start + i;
    std::array<std::uint8_t, 16> block;
    // Byte 15 receives the lowest eight bits and each step to the left takes the next eight: a
    // counter of 258 gives 1 in byte 14 and 2 in byte 15.
    for (int j = 15; j >= 0; --j, v >>= 8) block[j] = static_cast<std::uint8_t>(v);
    int n = 0;
    // Each update passes exactly one block and ECB returns it at once, so there is no remainder to
    // collect with a final call.
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data() + 16 * i, &n, block.data(), 16), 1);
  }
  return out;
}

Bytes xor_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The result is as long as `a`; `b` must be at least that long, and its surplus is ignored. This
  // lets a keystream of whole blocks be passed against shorter data.
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

Bytes tail(const Bytes& bytes, std::size_t from) {
  // An offset beyond the end is clamped and gives an empty result, not an iterator outside the
  // buffer.
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())),
               bytes.end());
}

// Random inputs come from a seed that is printed, and that KARVELT_TEST_SEED overrides.
std::mt19937_64 seeded_engine() {
  const char* fixed = std::getenv("KARVELT_TEST_SEED");
  // An override that is not a number makes std::stoull throw, which fails the test instead of
  // running it with another seed.
  const std::uint64_t seed = fixed ? std::stoull(fixed) : std::random_device{}();
  std::cout << "random seed (KARVELT_TEST_SEED): " << seed << '\n';
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return std::mt19937_64(seed);
}

Bytes random_data(std::mt19937_64& engine, std::size_t size) {
  Bytes data(size);
  // One engine draw is spent per byte, so the data depends on the seed and on the order and sizes
  // of the calls made before.
  for (auto& b : data) b = static_cast<std::uint8_t>(engine());
  return data;
}

const Bytes kKey256 = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

// ---- Keystream

TEST(CipherHelperTest, MatchesNistSp800_38aCtrVectors) {
  // F.5.1, F.5.3 and F.5.5; counter start f0f1...feff, given as the decimal text a database
  // column may hold.
  constexpr std::string_view kStart = "320270990202665973124521174155042619135";
  // Four whole blocks; the spaces between groups are part of the literals, so from_hex has to
  // accept them.
  const Bytes plaintext = from_hex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  struct Case {
    std::string_view key;
    std::string_view ciphertext;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "1abc932417521ca24f2b0459fe7e6e0b 090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf7 4f78a7f6d29809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Bytes key = from_hex(c.key);
    CipherHelper encrypter(key, kStart);
    EXPECT_EQ(encrypter.encrypt(plaintext), from_hex(c.ciphertext));
    // Four blocks move the start by four, from ...135 to ...139.
    EXPECT_EQ(dec(encrypter.get_nonce()), "320270990202665973124521174155042619139");

    CipherHelper decrypter(key, kStart);
    EXPECT_EQ(decrypter.decrypt(from_hex(c.ciphertext)), plaintext);
  }
}

TEST(CipherHelperTest, KeystreamIsAesOfEachBigEndianCounterBlock) {
  // Starts whose following blocks carry across byte 8 (a 64-bit counter would wrap) and
  // across bytes 1..15, and a start just below the top (the very last values are checked with
  // the range limits).
  const Counter starts[] = {0, 5, pow2(64) - 1, pow2(64), pow2(120) - 1, kMax - 4};
  // Encrypting zeros yields the keystream itself, since XOR with zero changes nothing. The 53
  // bytes touch four blocks.
  const Bytes zeros(3 * 16 + 5);  // a partial last block uses the leading keystream bytes
  for (const Counter start : starts) {
    SCOPED_TRACE(dec(start));
    CipherHelper helper(kKey256, start);
    const Bytes want = reference_keystream(kKey256, start, 4);
    EXPECT_EQ(helper.encrypt(zeros), Bytes(want.begin(), want.begin() + zeros.size()));
    // The partly used fourth block counts as a whole one. For the highest start, kMax - 4, this
    // lands exactly on kMax, which is still a value that can be reported.
    EXPECT_COUNTER_EQ(helper.get_nonce(), start + 4);
  }
}

TEST(CipherHelperTest, EachCallStartsAFreshKeystreamAtTheNextWholeBlock) {
  // 20 bytes use two blocks; the next call must begin at block 2, not at byte 20 of the last
  // call's keystream.
  CipherHelper helper(kKey256, 40);
  const Bytes message(16, 0x5a);
  (void)helper.encrypt(Bytes(20));
  const Bytes second = helper.encrypt(message);

  // The first call took values 40 and 41, so a new helper started at 42 must produce the same
  // bytes as the second call.
  CipherHelper at_42(kKey256, 42);
  EXPECT_EQ(second, at_42.encrypt(message));
}

// ---- Counter start

TEST(CipherHelperTest, CounterStartAdvancesByTheBlocksOfTheSizeCounted) {
  enum class Call { kEncrypt, kDecrypt, kMoveNonce };
  struct Case {
    Call call;
    bool randomize;
    std::size_t length;
    Counter advance;
    std::size_t output_length;  // unused for move_nonce
  };
  // The advance is the byte count, plus 8 when randomized, divided by 16 and rounded up: 9
  // randomized bytes count as 17 and take 2. Decryption adds the 8 as well, although its input
  // already contains the prefix, so 16 bytes count as 24 and take 2 while only 8 come out. A
  // randomized input shorter than the prefix decrypts to nothing but still advances.
  const Case cases[] = {
      {Call::kEncrypt, true, 0, 1, 8},    {Call::kEncrypt, true, 8, 1, 16},
      {Call::kEncrypt, true, 9, 2, 17},   {Call::kEncrypt, true, 100, 7, 108},
      {Call::kEncrypt, false, 0, 0, 0},   {Call::kEncrypt, false, 100, 7, 100},
      {Call::kEncrypt, false, 16, 1, 16}, {Call::kEncrypt, false, 17, 2, 17},
      {Call::kDecrypt, true, 16, 2, 8},   {Call::kDecrypt, false, 16, 1, 16},
      {Call::kDecrypt, true, 5, 1, 0},    {Call::kDecrypt, true, 0, 1, 0},
      {Call::kMoveNonce, true, 24, 2, 0}, {Call::kMoveNonce, false, 33, 3, 0},
  };
  constexpr Counter kStart = 1000;  // not 0, so an advance that overwrites the start shows
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << static_cast<int>(c.call) << " randomize "
                                      << c.randomize << " length " << c.length);
    CipherHelper helper(kKey256, kStart);
    const Bytes input(c.length, 0x33);
    switch (c.call) {
      case Call::kEncrypt:
        EXPECT_EQ(helper.encrypt(input, c.randomize).size(), c.output_length);
        break;
      case Call::kDecrypt:
        EXPECT_EQ(helper.decrypt(input, c.randomize).size(), c.output_length);
        break;
      case Call::kMoveNonce:
        helper.move_nonce(input, c.randomize);
        break;
    }
    // Checked after every kind of call, so move_nonce must agree with the count that encrypt and
    // decrypt use.
    EXPECT_COUNTER_EQ(helper.get_nonce(), kStart + c.advance);
  }
}

TEST(CipherHelperTest, WorkedExampleOfTwentyRandomizedBytes) {
  const Bytes data = from_hex("000102030405060708090a0b0c0d0e0f10111213");
  CipherHelper encrypter(kKey256, 0);
  // The 8-byte prefix and the 20 data bytes make 28, which is two blocks.
  const Bytes encrypted = encrypter.encrypt(data, /*randomize=*/true);
  ASSERT_EQ(encrypted.size(), 28u);
  EXPECT_COUNTER_EQ(encrypter.get_nonce(), 2);
  // The 28 bytes use counter blocks 0 and 1.
  EXPECT_EQ(tail(encrypted, 8), xor_bytes(data, tail(reference_keystream(kKey256, 0, 2), 8)));

  CipherHelper decrypter(kKey256, 0);
  EXPECT_EQ(decrypter.decrypt(encrypted, /*randomized=*/true), data);
  // Decryption counts 28 + 8 = 36 bytes, so this helper ends one block further than the one that
  // encrypted.
  EXPECT_COUNTER_EQ(decrypter.get_nonce(), 3);
}

TEST(CipherHelperTest, CounterStartFromDecimalText) {
  struct Case {
    std::string_view text;
    std::optional<Counter> want;  // nullopt: refused
  };
  // Only plain decimal digits within 128 bits are accepted. Leading zeros are harmless, while
  // signs, blanks, prefixes, fractions, exponents and empty text are refused whole, not read up to
  // the first odd character.
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551616", pow2(64)},
      {"340282366920938463463374607431768211455", kMax},
      {"340282366920938463463374607431768211456", std::nullopt},  // 2^128
      {"999999999999999999999999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.want) {
      EXPECT_COUNTER_EQ(CipherHelper(kKey256, c.text).get_nonce(), *c.want);
    } else {
      EXPECT_THROW(CipherHelper(kKey256, c.text), FormatError);
    }
  }
}

TEST(CipherHelperTest, CounterStartFromIntegers) {
  EXPECT_COUNTER_EQ(CipherHelper(kKey256, std::numeric_limits<std::int64_t>::max()).get_nonce(),
                    pow2(63) - 1);
  // All 64 bits are set here, so a conversion through a signed type would turn this into -1 and be
  // refused.
  EXPECT_COUNTER_EQ(CipherHelper(kKey256, std::numeric_limits<std::uint64_t>::max()).get_nonce(),
                    pow2(64) - 1);
  // A negative integer is a CryptoError, whereas unreadable text is a FormatError.
  EXPECT_THROW(CipherHelper(kKey256, std::int64_t{-1}), CryptoError);
}

TEST(CipherHelperTest, CounterNeverRunsPastTheLastValue) {
  struct Case {
    Counter start;
    std::size_t length;
    bool randomize;
    bool accepted;
  };
  // From kMax one block is left, so 16 bytes fit and 17 do not; with the prefix the limit falls to
  // 8 bytes. From kMax - 1 two blocks are left, hence 32 against 33. The 2^64 case shows that the
  // limit is not that of a 64-bit counter.
  const Case cases[] = {
      {kMax, 0, false, true},       {kMax, 16, false, true},     {kMax, 17, false, false},
      {kMax, 8, true, true},        {kMax, 9, true, false},      {kMax - 1, 32, false, true},
      {kMax - 1, 33, false, false}, {pow2(64), 33, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << dec(c.start) << " length " << c.length
                                      << " randomize " << c.randomize);
    const Bytes data(c.length, 0xa5);
    // Rounds up to whole blocks: 9 randomized bytes give (9 + 8 + 15) / 16 = 2, and an empty plain
    // message gives 0.
    const std::size_t blocks = (c.length + (c.randomize ? 8 : 0) + 15) / 16;
    if (c.accepted) {
      CipherHelper helper(kKey256, c.start);
      const Bytes out = helper.encrypt(data, c.randomize);
      const std::size_t skip = c.randomize ? 8 : 0;
      // XOR with the independent keystream must give the data back. The prefix is skipped on both
      // sides because its random plaintext is not known here.
      EXPECT_EQ(
          xor_bytes(tail(out, skip), tail(reference_keystream(kKey256, c.start, blocks), skip)),
          data);
      continue;
    }
    // Refused before anything moves, by every call that would take the range.
    CipherHelper helper(kKey256, c.start);
    EXPECT_THROW((void)helper.encrypt(data, c.randomize), CryptoError);
    EXPECT_THROW((void)helper.decrypt(data, c.randomize), CryptoError);
    // Beginning a stream reserves its whole range, so the refusal has to come here and not at a
    // later update.
    EXPECT_THROW((void)helper.begin_encrypt(c.length, c.randomize), CryptoError);
    EXPECT_THROW((void)helper.begin_decrypt(c.length, c.randomize), CryptoError);
    EXPECT_THROW(helper.move_nonce(data, c.randomize), CryptoError);
    EXPECT_COUNTER_EQ(helper.get_nonce(), c.start);
  }
}

TEST(CipherHelperTest, UsingTheLastCounterValueExhaustsTheHelper) {
  CipherHelper helper(kKey256, kMax);
  (void)helper.encrypt(Bytes(16));
  // The next start would be 2^128: it has no value to report, and nothing may use it.
  EXPECT_THROW((void)helper.get_nonce(), CryptoError);
  EXPECT_THROW((void)helper.encrypt(Bytes(1)), CryptoError);
  // Even an empty message needs one counter value when randomized, because of its prefix.
  EXPECT_THROW((void)helper.encrypt({}, /*randomize=*/true), CryptoError);
  EXPECT_EQ(helper.encrypt({}), Bytes());  // uses no counter value
}

// ---- Key

TEST(CipherHelperTest, AbsentKeyIsDrawnAndGivenKeyIsKept) {
  const CipherHelper drawn;
  // An empty key asks for a drawn one, just as leaving the key out does.
  const CipherHelper drawn_from_empty(Bytes{}, 0);
  EXPECT_EQ(drawn.aes_key().size(), 32u);
  EXPECT_EQ(drawn_from_empty.aes_key().size(), 32u);
  EXPECT_FALSE(std::ranges::equal(drawn.aes_key(), drawn_from_empty.aes_key()));

  // The constructor stores a key of unusable length unchanged; the refusal comes only when the key
  // is used.
  const Bytes odd_key(15, 0x01);
  EXPECT_TRUE(std::ranges::equal(CipherHelper(odd_key).aes_key(), odd_key));
}

TEST(CipherHelperTest, KeyOfWrongLengthFailsBeforeTheCounterMoves) {
  for (const std::size_t length : {1u, 15u, 17u, 31u, 33u, 64u}) {
    SCOPED_TRACE(length);
    CipherHelper helper(Bytes(length, 0x42), 7);
    EXPECT_THROW((void)helper.encrypt(Bytes(20), true), CryptoError);
    EXPECT_THROW((void)helper.decrypt(Bytes(20), true), CryptoError);
    EXPECT_THROW((void)helper.begin_encrypt(20, true), CryptoError);
    EXPECT_THROW((void)helper.begin_decrypt(20, true), CryptoError);
    EXPECT_COUNTER_EQ(helper.get_nonce(), 7);
  }
}

// ---- Round trips

TEST(CipherHelperTest, RoundTrips) {
  auto engine = seeded_engine();
  // The third block crosses 2^64, so the largest size also covers the carry out of the low eight
  // bytes.
  const Counter start = pow2(64) - 2;
  for (const std::size_t size : {0u, 1u, 8u, 15u, 16u, 17u, (1u << 20) + 3}) {
    const Bytes data = random_data(engine, size);
    for (const bool randomize : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " randomize " << randomize);
      CipherHelper encrypter(kKey256, start);
      const Bytes encrypted = encrypter.encrypt(data, randomize);
      ASSERT_EQ(encrypted.size(), size + (randomize ? 8 : 0));
      if (size >= 8) {  // shorter data may equal its ciphertext by chance
        // The last 8 bytes are data bytes in both modes, and they could match only if eight
        // keystream bytes in a row were zero.
        EXPECT_NE(tail(encrypted, encrypted.size() - 8), tail(data, size - 8));
      }

      // A new helper is needed for each decryption, since the one that encrypted has moved past
      // `start`.
      EXPECT_EQ(CipherHelper(kKey256, start).decrypt(encrypted, randomize), data);
      // Read without dropping the prefix, a randomized message gives prefix then data.
      EXPECT_EQ(tail(CipherHelper(kKey256, start).decrypt(encrypted), randomize ? 8 : 0), data);
    }
  }
}

TEST(CipherHelperTest, RandomizedEncryptionsDifferOnlyInThePrefix) {
  const Bytes data(100, 0x77);
  const Bytes a = CipherHelper(kKey256, 9).encrypt(data, true);
  const Bytes b = CipherHelper(kKey256, 9).encrypt(data, true);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(b.begin(), b.begin() + 8));
  // The prefix always fills keystream bytes 0 to 7, so the data meets the same keystream from byte
  // 8 on whatever the prefix holds.
  EXPECT_EQ(tail(a, 8), tail(b, 8));
  EXPECT_EQ(CipherHelper(kKey256, 9).encrypt(data), CipherHelper(kKey256, 9).encrypt(data));
}

// ---- Streams

enum class Direction { kEncrypt, kDecrypt };

// Feeds `input` through a stream in `chunk`-byte updates, in place whenever the update's output
// is as long as its input, and returns every output byte.
Bytes run_stream(CtrStream stream, std::span<const std::uint8_t> input, std::size_t chunk) {
  Bytes output;
  // The largest output of one update is a full chunk plus the random prefix, which the first
  // update of a randomized encryption adds.
  Bytes buffer(chunk + s_random_aes_bytes);
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    const auto piece = input.subspan(at, std::min(chunk, input.size() - at));
    std::size_t produced;
    // The lengths differ while the prefix is being added or dropped. Those updates read from
    // `input` directly, because input and output must not overlap when the output is shifted.
    if (stream.output_size(piece.size()) == piece.size()) {
      std::copy(piece.begin(), piece.end(), buffer.begin());
      produced = stream.update(std::span(buffer).first(piece.size()), buffer);
    } else {
      produced = stream.update(piece, buffer);
    }
    output.insert(output.end(), buffer.begin(), buffer.begin() + produced);
  }
  // Empty input never enters the loop, so for a randomized empty message the 8 prefix bytes have
  // to come from here.
  const Bytes rest = stream.finish();
  output.insert(output.end(), rest.begin(), rest.end());
  return output;
}

TEST(CtrStreamTest, ChunkedOutputAndAdvanceEqualTheWholeCall) {
  auto engine = seeded_engine();
  const Counter start = pow2(64) - 3;  // the stream's keystream carries across byte 8 as well
  for (const std::size_t size : {0u, 5u, 3 * 4096u + 11}) {
    const Bytes data = random_data(engine, size);
    const Bytes randomized_message = CipherHelper(kKey256, start).encrypt(data, true);
    for (const std::size_t chunk : {1u, 7u, 15u, 16u, 17u, 4096u + 3, 1u << 16}) {
      for (const bool randomize : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << "size " << size << " chunk " << chunk << " randomize " << randomize);
        CipherHelper whole(kKey256, start);
        CipherHelper streamed(kKey256, start);

        // Encryption: a randomized one has its own random prefix, so the bytes after it are
        // compared, and decryption proves the prefix took its place in the keystream.
        const Bytes want = whole.encrypt(data, randomize);
        const Bytes got = run_stream(streamed.begin_encrypt(size, randomize), data, chunk);
        EXPECT_EQ(got.size(), want.size());
        const std::size_t skip = randomize ? 8 : 0;
        EXPECT_EQ(tail(got, skip), tail(want, skip));
        EXPECT_EQ(CipherHelper(kKey256, start).decrypt(got, randomize), data);
        EXPECT_COUNTER_EQ(streamed.get_nonce(), whole.get_nonce());

        // Decryption of a randomized message, with and without dropping the prefix.
        const Bytes want_plain = whole.decrypt(randomized_message, randomize);
        // Both helpers carry on from where the encryption left them, so for nonempty data this
        // plaintext is not the original. What counts is that stream and whole call agree on bytes
        // and on advance.
        const Bytes got_plain =
            run_stream(streamed.begin_decrypt(randomized_message.size(), randomize),
                       randomized_message, chunk);
        EXPECT_EQ(got_plain, want_plain);
        EXPECT_COUNTER_EQ(streamed.get_nonce(), whole.get_nonce());
      }
    }
  }
}

TEST(CtrStreamTest, RefusesMisuseWithoutLosingItsPlace) {
  const Bytes data(10, 0x11);
  CipherHelper helper(kKey256, 3);
  // 10 bytes and the prefix make 18, so values 3 and 4 are taken at once and the helper stands at
  // 5.
  CtrStream stream = helper.begin_encrypt(data.size(), /*randomize=*/true);
  // The counter values are reserved as the stream begins.
  EXPECT_COUNTER_EQ(helper.get_nonce(), 5);

  Bytes out(32);
  EXPECT_THROW(stream.update(Bytes(11), out), CryptoError);  // past the declared length
  EXPECT_THROW(stream.update(data, std::span(out).first(17)), CryptoError);  // 18 needed
  Bytes in_place = data;
  EXPECT_THROW(stream.update(in_place, in_place), CryptoError);  // output shifted by the prefix
  // Input and output overlap two bytes apart: writing would overwrite input not yet read.
  EXPECT_THROW(stream.update(std::span(out).first(4), std::span(out).subspan(2)), CryptoError);

  // The first accepted update returns the prefix with its data, 8 + 4 = 12 bytes, so the remaining
  // 6 go to offset 12.
  EXPECT_EQ(stream.update(std::span(data).first(4), out), 12u);
  EXPECT_THROW((void)stream.finish(), CryptoError);  // 6 bytes short
  EXPECT_EQ(stream.update(std::span(data).subspan(4), std::span(out).subspan(12)), 6u);
  EXPECT_EQ(stream.finish(), Bytes());
  // A finished stream refuses even an empty update.
  EXPECT_THROW(stream.update(Bytes{}, out), CryptoError);

  out.resize(18);
  // Decrypting all 18 bytes from the original start shows that none of the refused calls used up
  // keystream or input.
  EXPECT_EQ(CipherHelper(kKey256, 3).decrypt(out, true), data);
}

}  // namespace
}  // namespace karvelt::crypto
