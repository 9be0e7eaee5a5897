/*
 * Checks the hex codec in both directions: from_hex() skips ASCII whitespace around byte pairs and
 * throws on bad text, while from_hex_exactly() skips nothing and reports a mismatch as nullopt.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "karvelt/util/error.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::util {
namespace {

TEST(HexTest, FromHexFollowsTheDigitAndWhitespaceRules) {
  struct Case {
    std::string_view text;
    std::optional<Bytes> want;  // nullopt: FormatError
  };
  // Whitespace may separate pairs but not split one: "0a\r\n0b 0c" gives three bytes, "0 a" fails.
  // An odd digit count fails even when whitespace follows.
  const Case cases[] = {
      {"", Bytes{}},
      {"00ff7f80", Bytes{0x00, 0xff, 0x7f, 0x80}},
      {"ABcdEf", Bytes{0xab, 0xcd, 0xef}},
      {" \t\n\v\f\r0a", Bytes{0x0a}},
      {"0a \t\n\v\f\r", Bytes{0x0a}},
      {"0a\r\n0b 0c", Bytes{0x0a, 0x0b, 0x0c}},
      {"   ", Bytes{}},
      {"0", std::nullopt},
      {"0a0", std::nullopt},
      {"0a0\n", std::nullopt},
      {"0 a", std::nullopt},
      {"0\na", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {"0x0a", std::nullopt},
      {"-1", std::nullopt},
      {std::string_view("0a\0", 3), std::nullopt},
      // A no-break space in UTF-8: whitespace, but not ASCII whitespace.
      {"\xc2\xa0"
       "0a",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control characters and NUL, keeping the trace readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    if (c.want) {
      EXPECT_EQ(from_hex(c.text), *c.want);
    } else {
      EXPECT_THROW(from_hex(c.text), FormatError);
    }
  }
}

TEST(HexTest, ToHexWritesLowercasePairsThatDecodeBack) {
  Bytes every_byte;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<std::uint8_t>(b));
  const std::string text = to_hex(every_byte);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 8), "fcfdfeff");
  // Decoding accepts uppercase too, so the round trip below could not reveal a wrong case.
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(from_hex(text), every_byte);
  EXPECT_EQ(to_hex({}), "");
}

// A fixed-size value a peer sends: exactly its digits, nothing skipped.
TEST(HexTest, FromHexExactlyTakesOnlyThatManyDigits) {
  struct Case {
    std::string_view text;
    std::optional<Bytes> want;
  };
  const Case cases[] = {
      {"00aBff", Bytes{0x00, 0xab, 0xff}},
      {"00abf", std::nullopt},
      {"00abff00", std::nullopt},
      {" 0abff", std::nullopt},
      {"00abfg", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The count is in bytes: 3 means six digits. " 0abff" has six characters, so its space must be
    // what refuses it.
    EXPECT_EQ(from_hex_exactly(c.text, 3), c.want);
  }
}

}  // namespace
}  // namespace karvelt::util
