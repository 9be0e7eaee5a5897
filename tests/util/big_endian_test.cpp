/*
 * Checks big-endian writing and reading: values appended to a growing buffer and read back, then
 * integers written into fixed arrays wider or narrower than 64 bits.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "karvelt/util/big_endian_internal.h"

namespace karvelt::util {
namespace {

TEST(BigEndianTest, WritesTheLowBytesMostSignificantFirstAndReadsThemBack) {
  const struct {
    std::uint64_t value;
    std::size_t width;
    Bytes bytes;
  } cases[] = {
      {0x0102, 2, {0x01, 0x02}},
      {0x01020304, 4, {0x01, 0x02, 0x03, 0x04}},
      {0xfffffffe, 4, {0xff, 0xff, 0xff, 0xfe}},
      {0x0102030405060708, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {UINT64_MAX, 8, Bytes(8, 0xff)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The 0xaa already in the buffer must survive in front, so the appended bytes are compared
    // from index 1.
    Bytes out = {0xaa};
    append_big_endian(out, c.value, c.width);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.bytes);
    EXPECT_EQ(out.front(), 0xaa);
    EXPECT_EQ(read_big_endian(c.bytes), c.value);
  }
  Bytes cut;
  append_big_endian(cut, 0x01020304, 2);  // only the low bytes
  EXPECT_EQ(cut, (Bytes{0x03, 0x04}));
}

TEST(BigEndianTest, FillsAWholeBlockFromAWideCounter) {
  // 2^64 + 2: the carry into the upper half must land in byte 7.
  __extension__ typedef unsigned __int128 Wide;
  // The cast must precede the shift: moving a plain int 1 by 64 bits would be undefined.
  const Wide counter = (Wide{1} << 64) + 2;
  std::array<std::uint8_t, 16> block{};
  write_big_endian(block, counter);
  const std::array<std::uint8_t, 16> want = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(block, want);
  std::array<std::uint8_t, 4> wider{};
  // The array's size sets the width, so two value bytes in four places get two leading zeros.
  write_big_endian(wider, std::uint16_t{0xabcd});  // a value narrower than its place
  EXPECT_EQ(wider, (std::array<std::uint8_t, 4>{0, 0, 0xab, 0xcd}));
}

}  // namespace
}  // namespace karvelt::util
