/*
 * Checks gzip() and gunzip(), the streaming GzipSink beneath them, and the UTF-8 to Latin-1
 * conversion that yields a member's name. Inputs are built in memory, fixed or from a seeded
 * generator, then compressed and either compared with the gzip layout at fixed offsets or fed back
 * to gunzip(). Damaged or oversized streams must end in a FormatError.
 */
#include "karvelt/util/helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/error.h"
#include "karvelt/util/gzip_sink_internal.h"

namespace karvelt::util {
namespace {

Bytes seeded_random(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  // Keeps the low 8 bits of each draw; the standard fixes mt19937's sequence, so one seed gives
  // the same bytes everywhere.
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// `a` is taken by value, so appending leaves the caller's bytes intact and calls can be nested.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GzipTest, RoundTripsTellingInputs) {
  const std::uint32_t seed = 20261216;
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Covers no data, one byte, a long run, and incompressible data of 65537 and 3145728 bytes.
  const Bytes inputs[] = {
      {}, {0x42}, Bytes(65536, 0x00), seeded_random(65537, seed), seeded_random(3 << 20, seed + 1)};
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    EXPECT_EQ(gunzip(gzip(input)), input);
  }
}

TEST(GzipTest, HeaderCarriesTimeBestCompressionAndUnknownOs) {
  // The clock is read on both sides of the call because the second may tick over in between; the
  // stamp must lie in that range.
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  const Bytes out = gzip(to_bytes("hello"));
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));
  // A 10-byte header and an 8-byte trailer make 18, so the fixed indexes below stay in bounds.
  ASSERT_GE(out.size(), 18u);
  EXPECT_EQ(out[0], 0x1f);
  EXPECT_EQ(out[1], 0x8b);
  EXPECT_EQ(out[2], 8);  // DEFLATE
  EXPECT_EQ(out[3], 0);  // no flags: no file name
  // Little-endian. The top byte is widened first, since shifting a promoted int by 24 could reach
  // its sign bit.
  const std::uint32_t mtime = out[4] | out[5] << 8 | out[6] << 16 | std::uint32_t{out[7]} << 24;
  EXPECT_GE(mtime, before);
  EXPECT_LE(mtime, after);
  EXPECT_EQ(out[8], 2);    // best compression
  EXPECT_EQ(out[9], 255);  // operating system unknown
  // Trailer: length modulo 2^32, little-endian.
  EXPECT_EQ(out[out.size() - 4], 5);
}

TEST(GzipTest, SameDataGivesSameBytesApartFromTheTime) {
  BytesSink first;
  BytesSink second;
  GzipSink a(first, GzipHeader{1, std::nullopt});
  GzipSink b(second, GzipHeader{2, std::nullopt});
  const Bytes data = seeded_random(100000, 7);
  a.append(data);
  a.finish();
  // Fed in other piece sizes: the output must not depend on them.
  b.append(std::span(data).first(1));
  b.append(std::span(data).subspan(1));
  b.finish();
  Bytes x = first.bytes();
  Bytes y = second.bytes();
  ASSERT_EQ(x.size(), y.size());
  EXPECT_NE(x, y);
  // Bytes 4 to 7 hold the time, 1 against 2 here; with both zeroed, the rest must match exactly.
  std::fill(x.begin() + 4, x.begin() + 8, 0);
  std::fill(y.begin() + 4, y.begin() + 8, 0);
  EXPECT_EQ(x, y);
}

TEST(GzipTest, NamedMemberSetsTheNameFlag) {
  BytesSink out;
  GzipSink sink(out, GzipHeader{0, utf8_to_latin1("caf\xC3\xA9.tar")});
  sink.finish();
  const Bytes& bytes = out.bytes();
  EXPECT_EQ(bytes[3], 0x08);
  // The two-byte é shrinks to E9, so the name is 8 bytes and its NUL the ninth: offsets 10 to 18.
  // The explicit length keeps that NUL in the expected string.
  EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 19), std::string("caf\xE9.tar\0", 9));
  EXPECT_TRUE(gunzip(bytes).empty());
}

TEST(GzipTest, Latin1NamesOnlyWhenRepresentable) {
  struct Case {
    std::string_view utf8;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"plain.tar", "plain.tar"},
      {"\xC3\xBF", "\xFF"},
      {"\xC2\x80", "\x80"},
      {"\xC4\x80", std::nullopt},      // U+0100
      {"\xE2\x82\xAC", std::nullopt},  // the euro sign
      {"\xC3", std::nullopt},          // cut short
      {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.utf8));
    EXPECT_EQ(utf8_to_latin1(c.utf8), c.want);
  }
}

TEST(GunzipTest, JoinsMembersAndSkipsZeroPadding) {
  const Bytes one = gzip(to_bytes("hello "));
  const Bytes two = gzip(to_bytes("world"));
  EXPECT_EQ(gunzip(concat(one, two)), to_bytes("hello world"));
  const Bytes padded = concat(concat(concat(one, Bytes(1000, 0)), two), Bytes(1024, 0));
  EXPECT_EQ(gunzip(padded), to_bytes("hello world"));
  EXPECT_TRUE(gunzip({}).empty());
}

TEST(GunzipTest, RefusesDamagedInput) {
  const Bytes good = gzip(seeded_random(5000, 3));
  struct Case {
    const char* what;
    Bytes input;
  };
  // Flips the lowest bit of one byte in a copy, for example 0x1f to 0x1e at offset 0.
  const auto damaged = [&](std::size_t at) {
    Bytes copy = good;
    copy[at] ^= 0x01;
    return copy;
  };
  // The trailer is the CRC-32 followed by the length, so size - 8 hits the checksum and size - 1
  // the length's top byte. Zeros count as padding only after a member, hence the refusal of ten
  // leading ones.
  const Case cases[] = {
      {"bad magic", damaged(0)},
      {"method other than DEFLATE", damaged(2)},
      {"wrong CRC-32", damaged(good.size() - 8)},
      {"wrong length", damaged(good.size() - 1)},
      {"truncated member", Bytes(good.begin(), good.end() - 5)},
      {"header only", Bytes(good.begin(), good.begin() + 10)},
      {"garbage after a member", concat(good, to_bytes("x"))},
      {"zeros where the first member should start", Bytes(10, 0)},
      {"zlib wrapper instead of gzip", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW((void)gunzip(c.input), FormatError);
  }
}

TEST(GunzipTest, OutputLimitStopsAnExpansionBomb) {
  const Bytes bomb = gzip(Bytes(10 << 20, 0));
  ASSERT_LT(bomb.size(), 20000u);
  // The limit is inclusive: output of exactly 10485760 bytes passes.
  EXPECT_EQ(gunzip(bomb, 10 << 20).size(), std::size_t{10} << 20);
  try {
    (void)gunzip(bomb, 1 << 20);
    FAIL() << "no error past the limit";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "output exceeds the limit of 1048576 bytes");
  }
}

}  // namespace
}  // namespace karvelt::util
