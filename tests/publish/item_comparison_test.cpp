#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>

#include "karvelt/crypto/aes_layout.h"
#include "karvelt/crypto/digest.h"
#include "karvelt/crypto/encryption.h"
#include "karvelt/publish/item_comparison_internal.h"
#include "karvelt/publish/item_file_internal.h"
#include "karvelt/util/hex_internal.h"
#include "tests/support/node_dir.h"

namespace karvelt::publish::internal {
namespace {

using testing::read_text;
using testing::write_text;

const std::filesystem::path kItemFile = "item.aes";
const std::filesystem::path kSource = "src";

// Data of a few read pieces, so that a version with its prefix recorded is compared on two
// threads; no two neighbouring bytes are equal.
std::string pieces_of_data() {
  std::string data(3 * kReadChunk + 5, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  return data;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string sha256_hex(const std::string& text) {
  crypto::Sha256 hash;
  hash.update(bytes_of(text));
  return util::to_hex(hash.finish());
}

// Encrypts items here, under one key, as a publication writes them, and compares sources with
// them as a republication does.
class ItemComparisonTest : public testing::NodeDirTest {
 protected:
  // Writes the item file of `data` encrypted from counter start `iv`, and returns the item with
  // the file's digest recorded, with its prefix or (as an older node recorded it) without.
  StoredItem stored(const std::string& data, std::int64_t iv, bool prefix_recorded) {
    const Bytes file = crypto::CipherHelper(key_, iv).encrypt(bytes_of(data), true);
    const std::string text(file.begin(), file.end());
    write_text(kItemFile, text);
    store::RecordedDigest recorded{{sha256_hex(text), static_cast<std::int64_t>(text.size())},
                                   std::nullopt};
    if (prefix_recorded) recorded.prefix = util::to_hex(std::span(file).first(8));
    return {1, crypto::SecretBytes(key_), iv, recorded, std::nullopt};
  }

  Comparison compare(const StoredItem& item, const std::string& source, bool package = false) {
    write_text(kSource, source);
    return compare_with_source(kItemFile, item, SourceFile(kSource), package);
  }

  const Bytes key_ = Bytes(crypto::kItemKeyBytes, 0x5a);
};

// One changed byte anywhere is found, whichever thread compares it, the bytes on both sides of
// the split included. The counter start lies so close to 2^63 that the second thread's start,
// iv + split / 16, does not fit a signed 64-bit counter.
TEST_F(ItemComparisonTest, SplitComparisonFindsAChangeOnEitherSideOfTheSplit) {
  const std::string data = pieces_of_data();
  const std::uint64_t split = comparison_split(data.size() + crypto::s_random_aes_bytes);
  ASSERT_GT(split, kReadChunk);
  ASSERT_LT(split, data.size() - kReadChunk);
  const std::uint64_t split_in_data = split - crypto::s_random_aes_bytes;
  const StoredItem item = stored(data, std::numeric_limits<std::int64_t>::max() - 1000, true);
  struct Case {
    const char* what;
    std::size_t changed;  // data offset of the byte changed in the source, or npos
    bool package;
    bool same;
  };
  constexpr std::size_t kNone = std::string::npos;
  const Case cases[] = {
      {"nothing", kNone, false, true},
      {"the first data byte", 0, false, false},
      {"inside the first range", split_in_data / 2, false, false},
      {"the last byte before the split", split_in_data - 1, false, false},
      {"the first byte after the split", split_in_data, false, false},
      {"inside the second range", split_in_data + kReadChunk + 3, false, false},
      {"the last byte", data.size() - 1, false, false},
      {"the gzip time of a folder package", 5, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string source = data;
    if (c.changed != kNone) source[c.changed] = static_cast<char>(source[c.changed] ^ 0x20);
    const Comparison found = compare(item, source, c.package);
    EXPECT_EQ(found.same, c.same);
    EXPECT_FALSE(found.digest);  // nothing is hashed with the prefix recorded
  }
}

// Without the prefix the whole file is hashed, on one pass: the digest covers both halves.
TEST_F(ItemComparisonTest, VersionWithoutPrefixIsHashedWhole) {
  std::string data = pieces_of_data();
  const StoredItem item = stored(data, 7, false);
  const std::string file = read_text(kItemFile);
  const Comparison found = compare(item, data);
  EXPECT_TRUE(found.same);
  ASSERT_TRUE(found.digest);
  EXPECT_EQ(*found.digest, item.recorded->digest);
  EXPECT_EQ(found.prefix, util::to_hex(bytes_of(file).first(8)));

  data[data.size() - 2] ^= 1;
  EXPECT_FALSE(compare(item, data).same);
}

// A source that shrinks once it is open fails the read that meets its end. Cut at the split, the
// read is the helper's, whose exception reaches the caller; cut inside the first range, the
// caller's read fails while the helper runs, which is joined before the exception leaves.
TEST_F(ItemComparisonTest, ReadFailureOnEitherThreadReachesTheCaller) {
  const std::string data = pieces_of_data();
  const std::uint64_t split = comparison_split(data.size() + crypto::s_random_aes_bytes);
  const StoredItem item = stored(data, 0, true);
  for (const std::uint64_t cut : {split - crypto::s_random_aes_bytes, std::uint64_t{100}}) {
    SCOPED_TRACE(cut);
    write_text(kSource, data);
    const SourceFile source(kSource);
    std::filesystem::resize_file(kSource, cut);
    EXPECT_THROW(compare_with_source(kItemFile, item, source, false),
                 std::filesystem::filesystem_error);
  }
}

}  // namespace
}  // namespace karvelt::publish::internal
