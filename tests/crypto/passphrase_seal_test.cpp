#include "karvelt/crypto/passphrase_seal.h"

#include <gtest/gtest.h>

#include <string>

#include "karvelt/util/error.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::crypto {
namespace {

using util::from_hex;
using util::to_hex;

// RFC 7914, section 12, second vector (its first 32 of 64 bytes): catches N, r and p passed in
// the wrong places, which a round trip through our own code would not.
TEST(PassphraseSealTest, ScryptMatchesTheKnownAnswer) {
  const SecretBytes key = derive_scrypt_key("password", as_bytes("NaCl"), {10, 8, 16});
  EXPECT_EQ(to_hex(key.view()), "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162");
  EXPECT_EQ(scrypt_memory_bytes({10, 8, 16}), 128U * 8 * 1024 + 128U * 8 * 16);
  EXPECT_THROW(derive_scrypt_key("password", as_bytes("NaCl"), {0, 8, 1}), CryptoError);
}

// Test case 16 of McGrew and Viega's GCM vectors (AES-256, 12-byte nonce, additional data).
TEST(PassphraseSealTest, GcmMatchesTheKnownAnswerAndRefusesAnyChange) {
  const Bytes key = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const Bytes nonce = from_hex("cafebabefacedbaddecaf888");
  const Bytes header = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const Bytes plaintext = from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
      "a6b525b16aedf5aa0de657ba637b39");
  const Bytes sealed = seal_aes256_gcm(key, nonce, header, plaintext);
  EXPECT_EQ(to_hex(sealed),
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b"
            "1056828838c5f61e6393ba7a0abcc9f662"
            "76fc6ece0f4e1768cddf8853bb2d551b");
  const auto opened = open_aes256_gcm(key, nonce, header, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(to_hex(opened->view()), to_hex(plaintext));

  Bytes other_header = header;
  other_header[0] ^= 1;
  EXPECT_FALSE(open_aes256_gcm(key, nonce, other_header, sealed));
  for (const std::size_t at : {std::size_t{0}, sealed.size() - 1}) {
    Bytes changed = sealed;
    changed[at] ^= 1;
    EXPECT_FALSE(open_aes256_gcm(key, nonce, header, changed));
  }
  EXPECT_FALSE(open_aes256_gcm(key, nonce, header, Bytes(15)));
  EXPECT_THROW(seal_aes256_gcm(Bytes(16), nonce, header, plaintext), CryptoError);
}

}  // namespace
}  // namespace karvelt::crypto
