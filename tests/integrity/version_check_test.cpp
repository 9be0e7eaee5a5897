// The check of an item file against its version's tree: the first bad piece named by its bytes,
// a file cut or grown refused by its length, and the root alone where no piece hashes are kept.
#include "karvelt/integrity/version_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/tree_builder_internal.h"

namespace karvelt::integrity {
namespace {

Bytes seeded_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(random());
  return out;
}

VersionRecord record_of_file(const Bytes& file, bool keep_leaves) {
  internal::TreeBuilder builder;
  builder.update(file);
  internal::BuiltTree tree = builder.finish();
  return {static_cast<std::int64_t>(file.size()), std::nullopt, tree.root,
          keep_leaves ? std::move(tree.leaves) : Bytes{}};
}

// What checking `file` in pieces of 1 MiB against `record` says: "" when it passes.
std::string checked(const Bytes& file, const VersionRecord& record) {
  try {
    VersionCheck check("doc", 3, record, VersionCheck::kBehind);
    for (std::size_t at = 0; at < file.size(); at += std::size_t{1} << 20) {
      check.update_copy(
          std::span(file).subspan(at, std::min(std::size_t{1} << 20, file.size() - at)));
    }
    check.finish();
    return "";
  } catch (const IntegrityError& error) {
    return error.what();
  }
}

Bytes flipped(Bytes file, std::size_t at) {
  file[at] ^= 0x01;
  return file;
}

TEST(VersionCheckTest, TheFirstBadPieceIsNamedByItsBytes) {
  const std::size_t p = kPieceBytes;
  const Bytes large = seeded_bytes(100 * p + 10, 1);  // the last piece holds 10 bytes
  const Bytes one_piece = seeded_bytes(p, 2);
  const Bytes one_over = seeded_bytes(p + 1, 3);
  const Bytes empty;
  const std::string damaged = "the item file of [doc] version 3 is damaged: ";
  struct Case {
    const char* what;
    const Bytes& published;
    Bytes file;
    std::string want;  // with the piece hashes kept
  };
  const Case cases[] = {
      {"intact", large, large, ""},
      {"first piece", large, flipped(large, 5), "bytes 0 to 16383 differ from those published"},
      {"a middle piece, and a later one", large, flipped(flipped(large, 50 * p), 70 * p),
       "bytes 819200 to 835583 differ from those published"},
      {"last piece", large, flipped(large, 100 * p + 9),
       "bytes 1638400 to 1638409 differ from those published"},
      {"truncated inside the last piece", large, Bytes(large.begin(), large.end() - 1),
       "bytes 1638400 to 1638409 differ from those published"},
      {"truncated at a piece boundary", large, Bytes(large.begin(), large.end() - 10),
       "1638400 bytes where 1638410 were published"},
      {"extended", large,
       [&] {
         Bytes longer = large;
         longer.push_back(0);
         return longer;
       }(),
       "bytes 1638400 to 1638409 differ from those published"},
      {"exactly one piece, intact", one_piece, one_piece, ""},
      {"exactly one piece, its last byte", one_piece, flipped(one_piece, p - 1),
       "bytes 0 to 16383 differ from those published"},
      {"one byte over, that byte", one_over, flipped(one_over, p),
       "bytes 16384 to 16384 differ from those published"},
      {"empty, intact", empty, empty, ""},
      {"empty, a byte added", empty, Bytes{0}, "1 bytes where 0 were published"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(checked(c.file, record_of_file(c.published, true)),
              c.want.empty() ? "" : damaged + c.want);
    // A record without piece hashes (as a recovery bundle brings it) tells by the length, then
    // by the root alone.
    std::string by_root;
    if (c.file.size() != c.published.size()) {
      by_root = damaged + std::to_string(c.file.size()) + " bytes where " +
                std::to_string(c.published.size()) + " were published";
    } else if (!c.want.empty()) {
      by_root = damaged + "its hash tree differs from the one recorded at publication";
    }
    EXPECT_EQ(checked(c.file, record_of_file(c.published, false)), by_root);
  }
}

// One length test for every caller, before any byte is read; a version without a record has
// nothing to be checked against.
TEST(VersionCheckTest, TheLengthIsCheckedFirstAndNothingWithoutARecord) {
  const Bytes file = seeded_bytes(3000, 4);
  const VersionCheck check("doc", 3, record_of_file(file, true), VersionCheck::kBehind);
  EXPECT_NO_THROW(check.check_length(3000));
  try {
    check.check_length(2999);
    ADD_FAILURE() << "passed";
  } catch (const IntegrityError& error) {
    EXPECT_STREQ(
        error.what(),
        "the item file of [doc] version 3 is damaged: 2999 bytes where 3000 were published");
  }
  VersionCheck none("doc", 1, std::nullopt, VersionCheck::kBehind);
  EXPECT_FALSE(none.verifiable());
  none.check_length(12);
  none.update(file);
  EXPECT_NO_THROW(none.finish());
}

}  // namespace
}  // namespace karvelt::integrity
