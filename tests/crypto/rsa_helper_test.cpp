#include "karvelt/crypto/rsa_helper.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/console.h"
#include "karvelt/util/error.h"
#include "karvelt/util/hex_internal.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/node_dir.h"
#include "tests/support/test_keys.h"

namespace karvelt::crypto {
namespace {

namespace fs = std::filesystem;

using EncoderCtxPtr = std::unique_ptr<OSSL_ENCODER_CTX, util::CFree<OSSL_ENCODER_CTX_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, util::CFree<BN_free>>;

RsaKeyPair import_fixture(int bits) {
  const testing::HexKeyFixture texts = testing::test_key_pair(bits);
  return {private_key_from_text(texts.privkey), public_key_from_text(texts.pubkey)};
}

// The committed pairs, imported once per test process.
const RsaKeyPair& fixture(int bits) {
  static const RsaKeyPair k2048 = import_fixture(2048);
  static const RsaKeyPair k4096 = import_fixture(4096);
  return bits == 2048 ? k2048 : k4096;
}

Bytes data_file_bytes(const std::string& name) {
  return util::from_hex(testing::read_text(fs::path(KARVELT_TEST_DATA_DIR) / name));
}

bool same_key(const EVP_PKEY* a, const EVP_PKEY* b) { return EVP_PKEY_eq(a, b) == 1; }

// `key` encoded by OpenSSL itself in a form our own code never writes.
Bytes encode(const EVP_PKEY* key, int selection, const char* type, const char* structure,
             const char* passphrase = nullptr) {
  const EncoderCtxPtr ctx(OSSL_ENCODER_CTX_new_for_pkey(key, selection, type, structure, nullptr));
  if (passphrase != nullptr) {
    OSSL_ENCODER_CTX_set_cipher(ctx.get(), "AES-256-CBC", nullptr);
    OSSL_ENCODER_CTX_set_passphrase(ctx.get(), reinterpret_cast<const unsigned char*>(passphrase),
                                    std::string_view(passphrase).size());
  }
  unsigned char* data = nullptr;
  std::size_t size = 0;
  if (OSSL_ENCODER_to_data(ctx.get(), &data, &size) != 1) {
    ADD_FAILURE() << "cannot encode as " << type << " " << structure;
    return {};
  }
  Bytes bytes(data, data + size);
  OPENSSL_free(data);
  return bytes;
}

Bytes sign_sha256(EVP_PKEY* key, std::span<const std::uint8_t> message) {
  const internal::MdCtxPtr ctx(EVP_MD_CTX_new());
  Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  std::size_t size = signature.size();
  EXPECT_EQ(EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr), 1);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()), 1);
  signature.resize(size);
  return signature;
}

bool is_lowercase_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// ---- The stored identity pair ------------------------------------------------

using StoredKeyPairTest = testing::FreshNodeDatabaseTest;
using StoredKeyPairDeathTest = StoredKeyPairTest;

TEST_F(StoredKeyPairDeathTest, MissingPairStopsWith249) {
  EXPECT_EXIT(
      {
        util::set_console(&std::cerr);
        (void)get_rsa_keypair();
      },
      ::testing::ExitedWithCode(testing::exit_status_of(-7)),
      "#Error: RSA Keypair not found in database!");
}

TEST_F(StoredKeyPairTest, MissingPairIsAbsentAndSilentWithNoerror) {
  const char* const rows[] = {
      nullptr,
      "INSERT INTO rsa (privkey, pubkey) VALUES (NULL, 'ab')",
      "INSERT INTO rsa (privkey, pubkey) VALUES ('', 'ab')",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row != nullptr ? row : "empty table");
    store::update("DELETE FROM rsa");
    if (row != nullptr) store::update(row);
    EXPECT_FALSE(get_rsa_keypair(true));
    EXPECT_EQ(take_output(), "");
  }
}

TEST_F(StoredKeyPairTest, NewestOfTwoPairsComesBackWithTheWarning) {
  for (const int bits : {2048, 4096}) {
    const testing::HexKeyFixture texts = testing::test_key_pair(bits);
    store::set_rsa_hex_keys(texts.privkey, texts.pubkey);
  }
  take_output();
  const std::optional<RsaKeyPair> pair = get_rsa_keypair();
  ASSERT_TRUE(pair);
  EXPECT_TRUE(same_key(pair->private_key.get(), fixture(4096).private_key.get()));
  EXPECT_TRUE(same_key(pair->public_key.get(), fixture(4096).public_key.get()));
  const std::vector<std::string> lines = take_lines();  // The warning's text is the store's.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Warning! ", 0), 0u);
}

TEST_F(StoredKeyPairTest, TextsAdoptedFromKeyFilesWithLineEndsLoad) {
  const testing::HexKeyFixture texts = testing::test_key_pair(2048);
  std::string upper_public = texts.pubkey;
  std::transform(upper_public.begin(), upper_public.end(), upper_public.begin(), [](char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  store::set_rsa_hex_keys(texts.privkey + "\n", upper_public + "\r\n");
  const std::optional<RsaKeyPair> pair = get_rsa_keypair();
  ASSERT_TRUE(pair);
  EXPECT_TRUE(same_key(pair->private_key.get(), fixture(2048).private_key.get()));
  EXPECT_TRUE(same_key(pair->public_key.get(), fixture(2048).public_key.get()));
}

TEST_F(StoredKeyPairTest, StoredTextsThatAreNoKeysThrow) {
  const testing::HexKeyFixture good = testing::test_key_pair(2048);
  struct Case {
    std::string privkey;
    std::string pubkey;
    bool format_error;  // else CryptoError
  };
  const Case cases[] = {
      {"zz", good.pubkey, true},           {good.privkey, good.pubkey + "0", true},
      {"3000", good.pubkey, false},        {good.privkey, "", false},
      {good.privkey, good.privkey, false},  // A private key where the public one belongs.
      {good.pubkey, good.pubkey, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.privkey.substr(0, 8) + " / " + c.pubkey.substr(0, 8));
    store::set_rsa_hex_keys(c.privkey, c.pubkey);
    if (c.format_error) {
      EXPECT_THROW((void)get_rsa_keypair(), FormatError);
    } else {
      EXPECT_THROW((void)get_rsa_keypair(), CryptoError);
    }
  }
}

TEST_F(StoredKeyPairTest, Generated4096PairHasTheStoredFormsAndComesBackEqual) {
  const RsaKeyPair generated = generate_rsa_keypair(4096);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"Generating RSA Key pair, please wait..."});
  EXPECT_EQ(EVP_PKEY_get_bits(generated.private_key.get()), 4096);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(generated.public_key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  const BignumPtr exponent(e);
  EXPECT_EQ(BN_get_word(exponent.get()), 65537u);
  EXPECT_THROW(private_key_text(generated.public_key.get()), CryptoError);

  const std::string private_text = private_key_text(generated.private_key.get());
  const std::string public_text = public_key_text(generated.public_key.get());
  EXPECT_EQ(public_text.size(), 1100u);
  EXPECT_TRUE(is_lowercase_hex(public_text));
  EXPECT_TRUE(is_lowercase_hex(private_text));
  // PKCS#1 RSAPrivateKey: a SEQUENCE with a two-byte length, then version 0.
  EXPECT_EQ(private_text.substr(0, 4), "3082");
  EXPECT_EQ(private_text.substr(8, 6), "020100");
  EXPECT_EQ(public_key_text(generated.private_key.get()), public_text);

  store::set_rsa_hex_keys(private_text, public_text);
  const std::optional<RsaKeyPair> stored = get_rsa_keypair();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(same_key(stored->private_key.get(), generated.private_key.get()));
  EXPECT_TRUE(same_key(stored->public_key.get(), generated.public_key.get()));
  EXPECT_EQ(private_key_text(stored->private_key.get()), private_text);

  // A new pair is a new identity: the fixture's signature means nothing to it.
  const Bytes message = to_bytes("hello");
  EXPECT_FALSE(verify_digest(message, generated.public_key.get(),
                             create_digest(message, fixture(4096).private_key.get())));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// ---- Key import and key files --------------------------------------------------

class KeyFileTest : public testing::NodeDirTest {};

TEST_F(KeyFileTest, SavedKeyIsItsDerAndLoadsBackAsTheSameKey) {
  const testing::HexKeyFixture texts = testing::test_key_pair(2048);
  struct Case {
    const char* name;
    EVP_PKEY* key;
    const std::string& text;
  };
  const Case cases[] = {
      {"private", fixture(2048).private_key.get(), texts.privkey},
      {"public", fixture(2048).public_key.get(), texts.pubkey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir() / c.name;
    ASSERT_TRUE(save_key(file, c.key));
    EXPECT_EQ(take_output(), "");
    EXPECT_EQ(util::to_hex(to_bytes(testing::read_text(file))), c.text);
    const std::optional<PkeyPtr> loaded = load_key(file);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same_key(loaded->get(), c.key));
    EXPECT_EQ(public_key_text(loaded->get()), texts.pubkey);
  }
  EXPECT_EQ(private_key_text(load_key(dir() / "private")->get()), texts.privkey);
  EXPECT_THROW(private_key_text(load_key(dir() / "public")->get()), CryptoError);
}

#ifndef _WIN32
// POSIX only: Windows has no umask and keeps an ACL, not a mode.
TEST_F(KeyFileTest, PrivateKeyFileIsOwnerOnlyWhateverTheUmask) {
  const fs::path file = dir() / "secret.der";
  testing::write_text(file, "old content");
  fs::permissions(file, fs::perms::all);
  const mode_t previous = ::umask(0);
  const bool saved = save_key(file, fixture(2048).private_key.get());
  ::umask(previous);
  ASSERT_TRUE(saved);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(util::to_hex(to_bytes(testing::read_text(file))), testing::test_key_pair(2048).privkey);
}
#endif

TEST_F(KeyFileTest, SaveIntoMissingFolderReportsAndReturnsFalse) {
  EXPECT_FALSE(save_key(dir() / "missing" / "key.der", fixture(2048).public_key.get()));
  EXPECT_EQ(take_lines(), std::vector<std::string>{
                              "Exception raised at save key file No such file or directory"});
  EXPECT_FALSE(fs::exists(dir() / "missing"));
}

TEST_F(KeyFileTest, UnreadableFileReportsAndGivesNothing) {
  fs::create_directory(dir() / "folder");
  struct Case {
    const char* name;
    const char* line;
  };
  const Case cases[] = {
      {"missing", "Exception raised at load key file No such file or directory"},
      {"folder", "Exception raised at load key file Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(load_key(dir() / c.name));
    EXPECT_EQ(take_lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(KeyFileTest, FileHoldingNoKeyThrows) {
  for (const char* content : {"", "not a key\n"}) {
    SCOPED_TRACE(content);
    testing::write_text(dir() / "junk", content);
    EXPECT_THROW((void)load_key(dir() / "junk"), CryptoError);
    EXPECT_EQ(take_output(), "");
  }
}

TEST_F(KeyFileTest, ImportAcceptsTheOtherStandardEncodings) {
  const EVP_PKEY* private_key = fixture(2048).private_key.get();
  struct Case {
    const char* type;
    const char* structure;
    bool is_private;
  };
  const Case cases[] = {
      {"DER", "PrivateKeyInfo", true}, {"PEM", "type-specific", true},
      {"PEM", "PrivateKeyInfo", true}, {"DER", "type-specific", false},
      {"PEM", "type-specific", false}, {"PEM", "SubjectPublicKeyInfo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.structure + (c.is_private ? " private" : " public"));
    const Bytes data = encode(private_key, c.is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                              c.type, c.structure);
    const PkeyPtr key = c.is_private ? import_private_key(data) : import_public_key(data);
    EXPECT_TRUE(same_key(key.get(), private_key));
    testing::write_text(dir() / "key", std::string(data.begin(), data.end()));
    const std::optional<PkeyPtr> loaded = load_key(dir() / "key");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same_key(loaded->get(), private_key));
  }
}

TEST(KeyImportTest, EverythingElseIsRefusedWithoutLeftoverErrors) {
  EVP_PKEY* private_key = fixture(2048).private_key.get();
  const Bytes pkcs1 = util::from_hex(testing::test_key_pair(2048).privkey);
  const Bytes spki = util::from_hex(testing::test_key_pair(2048).pubkey);
  Bytes with_trailing_byte = pkcs1;
  with_trailing_byte.push_back(0);
  const Bytes truncated(pkcs1.begin(), pkcs1.end() - 1);
  const Bytes encrypted =
      encode(private_key, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo", "passphrase");
  ASSERT_EQ(std::string(encrypted.begin(), encrypted.begin() + 37),
            "-----BEGIN ENCRYPTED PRIVATE KEY-----");
  // Made once with the openssl command: an OpenSSL built without EC (the Windows build) cannot
  // make one, yet must refuse it all the same.
  const Bytes ec_private = data_file_bytes("ec_p256_private_pkcs8.hex");
  const Bytes ec_public = data_file_bytes("ec_p256_public_spki.hex");
  struct Case {
    const char* name;
    const Bytes& data;
    bool as_private;
  };
  const Bytes empty;
  const Case cases[] = {
      {"public key as private", spki, true},
      {"private key as public", pkcs1, false},
      {"trailing byte", with_trailing_byte, true},
      {"truncated", truncated, true},
      {"empty private", empty, true},
      {"empty public", empty, false},
      {"encrypted", encrypted, true},
      {"EC private", ec_private, true},
      {"EC public", ec_public, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_private) {
      EXPECT_THROW((void)import_private_key(c.data), CryptoError);
    } else {
      EXPECT_THROW((void)import_public_key(c.data), CryptoError);
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// ---- Signatures ------------------------------------------------------------------

TEST(SignatureTest, MatchesTheOpenSslCommandLine) {
  // openssl dgst -sha512 -sign over "abc" with the 2048-bit fixture key.
  const Bytes expected = data_file_bytes("rsa2048_sign_sha512_abc.hex");
  EXPECT_EQ(create_digest(to_bytes("abc"), fixture(2048).private_key.get()), expected);
  EXPECT_TRUE(verify_digest(to_bytes("abc"), fixture(2048).public_key.get(), expected));
}

TEST(SignatureTest, SignsAndVerifiesAnyMessageTheSameWayEachTime) {
  const Bytes messages[] = {{}, to_bytes("x"), Bytes(1 << 20, 0xa5)};
  for (const int bits : {2048, 4096}) {
    for (const Bytes& message : messages) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(message.size()) + " bytes");
      const Bytes signature = create_digest(message, fixture(bits).private_key.get());
      EXPECT_EQ(signature.size(), static_cast<std::size_t>(bits / 8));
      EXPECT_EQ(rsa_key_bits(fixture(bits).public_key.get()), bits);
      EXPECT_EQ(create_digest(message, fixture(bits).private_key.get()), signature);
      EXPECT_TRUE(verify_digest(message, fixture(bits).public_key.get(), signature));
    }
  }
}

class TextSignatureTest : public testing::NodeDirTest {};

TEST_F(TextSignatureTest, TextWarnsOnceAndSignsItsUtf8Bytes) {
  const std::string_view text = "gr\xc3\xbc\xc3\x9f dich";
  EVP_PKEY* key = fixture(2048).private_key.get();
  const Bytes from_bytes = create_digest(as_bytes(text), key);
  EXPECT_EQ(take_output(), "");
  EXPECT_EQ(create_digest(text, key), from_bytes);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"Warning: create_digest was called with "
                                                   "non-bytes variable: auto encodes it to bytes"});
}

TEST(SignatureTest, EveryBadSignatureIsFalseWithoutLeftoverErrors) {
  EVP_PKEY* private_key = fixture(4096).private_key.get();
  EVP_PKEY* public_key = fixture(4096).public_key.get();
  const Bytes message = to_bytes("node 10.0.0.7 says hello");
  const Bytes good = create_digest(message, private_key);
  ASSERT_EQ(good.size(), 512u);

  Bytes changed_message = message;
  changed_message[3] ^= 0x01;
  Bytes first_flipped = good;
  first_flipped.front() ^= 0x01;
  Bytes last_flipped = good;
  last_flipped.back() ^= 0x80;
  const Bytes short_by_one(good.begin(), good.end() - 1);
  Bytes long_by_one = good;
  long_by_one.push_back(0);

  struct Case {
    const char* name;
    EVP_PKEY* key;
    Bytes message;
    Bytes signature;
  };
  const Case cases[] = {
      {"key of another size", fixture(2048).public_key.get(), message, good},
      {"message byte changed", public_key, changed_message, good},
      {"first signature byte flipped", public_key, message, first_flipped},
      {"last signature byte flipped", public_key, message, last_flipped},
      {"signature of another message", public_key, message,
       create_digest(changed_message, private_key)},
      {"SHA-256 instead of SHA-512", public_key, message, sign_sha256(private_key, message)},
      {"empty", public_key, message, {}},
      {"511 bytes", public_key, message, short_by_one},
      {"513 bytes", public_key, message, long_by_one},
      {"all zero", public_key, message, Bytes(512, 0x00)},
      {"all 0xff, above the modulus", public_key, message, Bytes(512, 0xff)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verify_digest(c.message, c.key, c.signature));
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST(SignatureTest, MisusedKeysThrowCryptoError) {
  const PkeyPtr ec_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  EVP_PKEY* public_key = fixture(2048).public_key.get();
  const Bytes message = to_bytes("m");
  const Bytes ciphertext = pub_encrypt(public_key, message);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"sign with a public key", [&] { create_digest(message, public_key); }},
      {"decrypt with a public key", [&] { prv_decrypt(public_key, ciphertext); }},
      {"sign with an EC key", [&] { create_digest(message, ec_key.get()); }},
      {"verify with an EC key", [&] { (void)verify_digest(message, ec_key.get(), message); }},
      {"encrypt to an EC key", [&] { pub_encrypt(ec_key.get(), message); }},
      {"verify with no key", [&] { (void)verify_digest(message, nullptr, message); }},
      {"the size of an EC key", [&] { rsa_key_bits(ec_key.get()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(), CryptoError);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// ---- Signed addresses --------------------------------------------------------------

TEST(AddressTest, AddressStringJoinsTheFieldsUnchanged) {
  const std::string pub = testing::test_key_pair(4096).pubkey;
  EXPECT_EQ(_make_address_string("10.0.0.7", "46000", pub),
            to_bytes("10.0.0.7_46000_" + pub + "_end"));
}

class AddressSignatureTest : public testing::NodeDirTest {};

TEST_F(AddressSignatureTest, VerifiesOnlyForTheSignedFields) {
  const std::string pub = testing::test_key_pair(4096).pubkey;
  const std::string other_pub = testing::test_key_pair(2048).pubkey;
  const Bytes digest =
      create_address_digest(fixture(4096).private_key.get(), "10.0.0.7", "46000", pub);
  EXPECT_EQ(take_output(), "");
  struct Case {
    const char* ip;
    const char* port;
    const std::string& pub_key;
    bool valid;
  };
  const Case cases[] = {
      {"10.0.0.7", "46000", pub, true},        {"10.0.0.7", "046000", pub, false},
      {"46000", "10.0.0.7", pub, false},       {"10.0.0.70", "46000", pub, false},
      {"10.0.0.7", "46000", other_pub, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " " + c.port);
    EXPECT_EQ(verify_address_digest(_make_address_string(c.ip, c.port, c.pub_key), digest,
                                    fixture(4096).public_key.get()),
              c.valid);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// ---- Public-key encryption ----------------------------------------------------------

TEST(OaepTest, RoundTripsUpTo470BytesAndRefuses471) {
  EVP_PKEY* public_key = fixture(4096).public_key.get();
  EVP_PKEY* private_key = fixture(4096).private_key.get();
  for (const std::size_t size : {0u, 1u, 470u}) {
    SCOPED_TRACE(size);
    const Bytes plaintext(size, 0x5a);
    const Bytes ciphertext = pub_encrypt(public_key, plaintext);
    EXPECT_EQ(ciphertext.size(), 512u);
    EXPECT_EQ(prv_decrypt(private_key, ciphertext), plaintext);
  }
  EXPECT_THROW(pub_encrypt(public_key, Bytes(471, 0x5a)), CryptoError);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(OaepTest, EncryptionsDifferAndBothDecrypt) {
  const Bytes plaintext = to_bytes("the same words");
  const Bytes first = pub_encrypt(fixture(4096).public_key.get(), plaintext);
  const Bytes second = pub_encrypt(fixture(4096).public_key.get(), plaintext);
  EXPECT_NE(first, second);
  EXPECT_EQ(prv_decrypt(fixture(4096).private_key.get(), first), plaintext);
  EXPECT_EQ(prv_decrypt(fixture(4096).private_key.get(), second), plaintext);
}

TEST(OaepTest, DecryptsWhatTheOpenSslCommandLineEncrypted) {
  // openssl pkeyutl -encrypt with OAEP, SHA-1 and MGF1-SHA-1 of "abc" to the 2048-bit fixture.
  EXPECT_EQ(
      prv_decrypt(fixture(2048).private_key.get(), data_file_bytes("rsa2048_oaep_sha1_abc.hex")),
      to_bytes("abc"));
}

TEST(OaepTest, DamagedCiphertextThrowsWithoutLeftoverErrors) {
  EVP_PKEY* public_key = fixture(4096).public_key.get();
  const Bytes plaintext = to_bytes("secret");
  const Bytes good = pub_encrypt(public_key, plaintext);
  Bytes flipped = good;
  flipped[100] ^= 0x04;
  Bytes long_by_one = good;
  long_by_one.push_back(0);
  // A ciphertext that starts with a zero byte is still a valid number without
  // it, which OpenSSL would decrypt.
  Bytes leading_zero = good;
  for (int tries = 0; tries < 10000 && leading_zero.front() != 0; ++tries) {
    leading_zero = pub_encrypt(public_key, plaintext);
  }
  ASSERT_EQ(leading_zero.front(), 0);
  const Bytes without_leading_zero(leading_zero.begin() + 1, leading_zero.end());

  struct Case {
    const char* name;
    Bytes ciphertext;
  };
  const Case cases[] = {
      {"byte flipped", flipped},
      {"leading zero byte dropped", without_leading_zero},
      {"one byte more", long_by_one},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(prv_decrypt(fixture(4096).private_key.get(), c.ciphertext), CryptoError);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

}  // namespace
}  // namespace karvelt::crypto
