// An earlier version brought back as the current one: only a true copy of an earlier version
// replaces anything, among versions of the same length the one it is, and the counters move on
// from beyond every range used.
#include "karvelt/exchange/version_comeback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "karvelt/publish/extract_data.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_version.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_text;
using testing::span_of;
using testing::write_text;

// Versions 1 and 2 of "doc" have the same length (300 KiB, many pieces), version 3 another; the
// item files of all three are kept as copies, and the local one is lost.
class VersionComebackTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    const testing::HexKeyFixture own = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(own.privkey, own.pubkey);
    for (const std::string& content :
         {std::string(300 * 1024, 'a'), std::string(300 * 1024, 'b'), std::string(100, 'c')}) {
      write_text("source", content);
      ASSERT_TRUE(publish::insert_our_data("doc", "", "source"));
      copies_.push_back(read_text("data/local/doc.aes"));
    }
    take_output();
    next_safe_ = store::get_owned_version("doc")->next_safe_iv;
    fs::remove("data/local/doc.aes");
  }

  std::optional<Comeback> bring_back(const std::string& copy, std::string_view name = "doc") {
    util::SpanSource source(span_of(copy));
    return restore_earlier_version(name, source, copy.size());
  }

  static std::string extracted() {
    util::BytesSink sink;
    EXPECT_EQ(publish::extract_item("doc", sink), publish::Verification::kVerified);
    return {sink.bytes().begin(), sink.bytes().end()};
  }

  std::vector<std::string> copies_;
  std::int64_t next_safe_ = 0;
};

TEST_F(VersionComebackTest, OnlyATrueCopyOfAnEarlierVersionComesBack) {
  std::string flipped = copies_[0];
  flipped[200000] = static_cast<char>(flipped[200000] ^ 1);
  const struct {
    const char* what;
    std::string copy;
    std::string_view name;
  } refused[] = {
      {"the current version", copies_[2], "doc"},
      {"a flipped byte", flipped, "doc"},
      {"one byte short", copies_[0].substr(1), "doc"},
      {"unknown item", copies_[0], "other"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(bring_back(c.copy, c.name));
    EXPECT_EQ(names_in("data/local"), std::vector<std::string>{"doc.aes.lock"});
    EXPECT_EQ(store::get_owned_version("doc")->data_version, 3);
  }
  // While the current version's item file is whole, no earlier version takes its place.
  write_text("data/local/doc.aes", copies_[2]);
  EXPECT_FALSE(bring_back(copies_[0]));
  EXPECT_EQ(read_text("data/local/doc.aes"), copies_[2]);
}

TEST_F(VersionComebackTest, TheVersionACopyProvesToBeComesBackUnderTheNextNumber) {
  // Version 2 has the same length and is tried with it: the copy proves to be version 1.
  const std::optional<Comeback> first = bring_back(copies_[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->from_version, 1);
  EXPECT_EQ(first->as_version, 4);
  EXPECT_EQ(extracted(), std::string(300 * 1024, 'a'));
  EXPECT_EQ(names_in("data/local"), (std::vector<std::string>{"doc.aes", "doc.aes.lock"}));

  fs::remove("data/local/doc.aes");
  const std::optional<Comeback> second = bring_back(copies_[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->from_version, 2);
  EXPECT_EQ(second->as_version, 5);
  EXPECT_EQ(extracted(), std::string(300 * 1024, 'b'));

  store::Connection db = store::open_node_database();
  const std::optional<store::OwnedVersion> doc = store::get_owned_version("doc");
  const std::vector<store::ItemVersion> versions = store::get_item_versions(db, doc->id);
  ASSERT_EQ(versions.size(), 5U);
  EXPECT_EQ(versions[3].iv, versions[0].iv);
  EXPECT_EQ(versions[4].iv, versions[1].iv);
  EXPECT_EQ(versions[4].source_size, 300 * 1024);
  EXPECT_TRUE(versions[4].current);
  EXPECT_EQ(doc->next_safe_iv, next_safe_);

  // The next publication encrypts from beyond every range used.
  write_text("source", "d");
  ASSERT_TRUE(publish::insert_our_data("doc", "", "source"));
  EXPECT_EQ(store::get_owned_version("doc")->iv, next_safe_);
  EXPECT_EQ(store::get_owned_version("doc")->data_version, 6);
}

}  // namespace
}  // namespace karvelt::exchange
