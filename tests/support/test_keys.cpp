/*
 * Loads a stored key pair by its size: 2048 reads rsa2048_private.hex and rsa2048_public.hex from
 * the test data directory.
 */
#include "tests/support/test_keys.h"

#include <filesystem>

#include "tests/support/node_dir.h"

namespace karvelt::testing {

HexKeyFixture test_key_pair(int bits) {
  const std::filesystem::path data(KARVELT_TEST_DATA_DIR);
  const std::string stem = "rsa" + std::to_string(bits);
  return {read_text(data / (stem + "_private.hex")), read_text(data / (stem + "_public.hex"))};
}

}  // namespace karvelt::testing
