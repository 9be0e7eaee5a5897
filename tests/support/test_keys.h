// Pre-generated RSA key pairs kept in tests/data, so tests need not generate keys.
#ifndef KARVELT_TESTS_SUPPORT_TEST_KEYS_H_
#define KARVELT_TESTS_SUPPORT_TEST_KEYS_H_

#include <string>

namespace karvelt::testing {

// A committed pair as its private-key text and public-key text (lowercase hex
// of PKCS#1 RSAPrivateKey DER and of SubjectPublicKeyInfo DER, no line end).
struct HexKeyFixture {
  std::string privkey;
  std::string pubkey;
};

// `bits` is 2048 or 4096.
HexKeyFixture test_key_pair(int bits);

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_TEST_KEYS_H_
