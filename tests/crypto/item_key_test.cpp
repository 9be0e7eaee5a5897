// The stored key of an item: exactly 32 bytes as hex text, or no key at all.
#include "karvelt/crypto/item_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "karvelt/util/hex_internal.h"

namespace karvelt::crypto {
namespace {

// Must stay lowercase, since decoded keys are compared with it through to_hex.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(ItemKeyTest, DecodesOnlyTextsOfExactlyThirtyTwoBytes) {
  // The last row holds 64 valid digits once its blank is removed, so it is refused for the blank's
  // position alone. A trailing line end, in contrast, is accepted.
  const struct {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"lowercase", kKey, true},
      {"uppercase", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", true},
      {"line end after it", kKey + "\r\n", true},
      {"empty", "", false},
      {"one byte short", kKey.substr(2), false},
      {"one byte more", kKey + "00", false},
      {"odd digit count", kKey + "0", false},
      {"not hex", std::string(64, 'g'), false},
      {"blank inside a pair", "0 " + kKey.substr(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<SecretBytes> key = decode_item_key(c.text);
    // ASSERT stops at the first wrong row; the contents are compared only when a key was decoded.
    ASSERT_EQ(key.has_value(), c.valid);
    if (key) {
      EXPECT_EQ(util::to_hex(key->view()), kKey);
    }
  }
}

TEST(ItemKeyTest, AStoredValueThatIsNotTextHoldsNoKey) {
  EXPECT_TRUE(decode_item_key_value(store::Value(kKey)));
  EXPECT_FALSE(decode_item_key_value(store::Value(std::monostate{})));
  EXPECT_FALSE(decode_item_key_value(store::Value(std::int64_t{7})));
  // These are the right 32 bytes, but as a binary value; only hex text counts as a stored key.
  EXPECT_FALSE(decode_item_key_value(store::Value(util::from_hex(kKey))));
}

}  // namespace
}  // namespace karvelt::crypto
