// Private-key import: a key that imports re-exports to a text that imports
// to an equal key with the same texts; it is refused with a byte after it and
// is never taken as a public key.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/util/error.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelt::crypto;
  using karvelt::fuzz::check;
  using karvelt::fuzz::check_refused;
  const std::span<const std::uint8_t> input(data, size);
  PkeyPtr key;
  try {
    key = import_private_key(input);
  } catch (const karvelt::CryptoError&) {
    return 0;
  }
  try {
    const std::string text = private_key_text(key.get());
    const PkeyPtr again = private_key_from_text(text);
    check(EVP_PKEY_eq(key.get(), again.get()) == 1, "re-imported private key differs");
    check(private_key_text(again.get()) == text, "private-key text is not stable");
    check(public_key_text(again.get()) == public_key_text(key.get()),
          "public-key text of the re-imported key differs");
  } catch (const karvelt::Error& error) {
    karvelt::fuzz::fail("imported private key does not round-trip", error.what());
  }
  // One more byte after the key, whatever the encoding, is refused.
  std::vector<std::uint8_t> longer(input.begin(), input.end());
  longer.push_back('0');
  check_refused<karvelt::CryptoError>([&] { (void)import_private_key(longer); },
                                      "private key accepted with a byte after it");
  check_refused<karvelt::CryptoError>([&] { (void)import_public_key(input); },
                                      "private key accepted as a public key");
  return 0;
}
