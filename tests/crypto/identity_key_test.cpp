// Which keys pass as another node's identity: RSA of at least 2048 bits, nothing else.
#include "karvelt/crypto/identity_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/util/hex_internal.h"
#include "tests/support/node_dir.h"
#include "tests/support/test_keys.h"

namespace karvelt::crypto {
namespace {

PkeyPtr ec_key() {
  const Bytes der = util::from_hex(testing::read_text(std::filesystem::path(KARVELT_TEST_DATA_DIR) /
                                                      "ec_p256_private_pkcs8.hex"));
  const unsigned char* next = der.data();
  return PkeyPtr(d2i_AutoPrivateKey(nullptr, &next, static_cast<long>(der.size())));
}

TEST(IdentityKeyTest, OnlyRsaKeysOfAtLeast2048BitsPass) {
  const RsaKeyPair short_pair = generate_rsa_keypair(2040);
  const PkeyPtr ec = ec_key();
  ASSERT_TRUE(ec);
  struct Case {
    const char* name;
    PkeyPtr key;
    bool passes;
  };
  Case cases[] = {
      {"RSA 2048", public_key_from_text(testing::test_key_pair(2048).pubkey), true},
      {"RSA 4096 private", private_key_from_text(testing::test_key_pair(4096).privkey), true},
      {"RSA 2040", public_key_from_text(public_key_text(short_pair.public_key.get())), false},
      {"EC P-256", PkeyPtr(EVP_PKEY_dup(ec.get())), false},
      {"none", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_identity_key(c.key.get()), c.passes);
  }
}

}  // namespace
}  // namespace karvelt::crypto
