// A node folder made by the release before hash trees (tests/data/node_before_trees: its
// database, an item file and a recovery bundle, made with that release's commands) keeps working
// as it is: its versions verify by their recorded SHA-256 until they are published anew, which
// gives them a tree, and nothing asks for a migration.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/exchange/restore.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/publish/extract_data.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/recovery/recovery.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/locator.h"
#include "tests/support/node_dir.h"

namespace karvelt {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(KARVELT_TEST_DATA_DIR) / "node_before_trees";
const fs::path kItemFile = fs::path("data") / "local" / "a.txt.aes";

class NodeBeforeTreesTest : public testing::NodeDirTest {
 protected:
  void SetUp() override {
    NodeDirTest::SetUp();
    // Entry by entry: the MinGW library refuses to copy a folder onto one that exists.
    for (const fs::directory_entry& entry : fs::directory_iterator(kFixture)) {
      fs::copy(entry.path(), dir() / entry.path().filename(), fs::copy_options::recursive);
    }
    data_ = testing::read_text("a.txt");
  }

  std::string extracted() {
    std::string out;
    struct Sink final : util::ByteSink {
      std::string& text;
      explicit Sink(std::string& t) : text(t) {}
      void append(std::span<const std::uint8_t> bytes) override {
        text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      }
      void finish() override {}
    } sink(out);
    EXPECT_EQ(publish::extract_item("a.txt", sink), publish::Verification::kVerified);
    return out;
  }

  std::string data_;
};

TEST_F(NodeBeforeTreesTest, ItsVersionsVerifyByTheirSha256AndGainATreeWhenPublishedAnew) {
  const store::OwnedVersion old = *store::get_owned_version("a.txt");
  ASSERT_TRUE(old.digest);
  EXPECT_FALSE(old.tree);
  EXPECT_EQ(extracted(), data_);
  EXPECT_EQ(publish::check_item_file(old, true).state, publish::ItemFileState::kIntact);

  std::optional<exchange::Offer> offer = exchange::Offer::open("a.txt");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->info().sha256, old.digest->sha256);
  std::string sent;
  for (auto piece = offer->next(); !piece.empty(); piece = offer->next()) {
    sent.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  }
  EXPECT_EQ(sent, testing::read_text(kItemFile));
  offer.reset();

  // Damage is found by the SHA-256, with the refusal every reader gives.
  const std::string good = testing::read_text(kItemFile);
  std::string flipped = good;
  flipped[100] = static_cast<char>(flipped[100] ^ 1);
  testing::write_text(kItemFile, flipped);
  EXPECT_EQ(publish::check_item_file(old, true).state, publish::ItemFileState::kDamaged);
  testing::write_text("copy.aes", good);
  std::optional<exchange::CopyFileSource> copy = exchange::CopyFileSource::open("copy.aes");
  ASSERT_TRUE(copy);
  EXPECT_EQ(exchange::restore_item_file("a.txt", *copy), exchange::RestoreResult::kRestored);
  EXPECT_EQ(extracted(), data_);

  // The same data again is unchanged; other data is a new version, recorded by its tree.
  ASSERT_TRUE(publish::insert_our_data("a.txt", "", "a.txt"));
  EXPECT_EQ(take_lines().back(),
            "Skip updating [a.txt] as the data is exactly the same as the existing version");
  testing::write_text("a.txt", data_ + "more");
  ASSERT_TRUE(publish::insert_our_data("a.txt", "", "a.txt"));
  const store::OwnedVersion next = *store::get_owned_version("a.txt");
  EXPECT_EQ(next.data_version, 2);
  ASSERT_TRUE(next.tree);
  EXPECT_FALSE(next.digest);
  EXPECT_EQ(next.tree->length, static_cast<std::int64_t>(data_.size() + 4 + 8));
  data_ += "more";
  EXPECT_EQ(extracted(), data_);
}

// Its bundle imports, and the item file comes back from a copy checked by the bundled SHA-256.
TEST_F(NodeBeforeTreesTest, ItsBundleBringsTheNodeBackAndItsFilesComeBackFromCopies) {
  const fs::path again = dir() / "again";
  fs::create_directories(again);
  store::set_module_path(again);
  fs::current_path(again);
  const recovery::ImportResult imported =
      recovery::import_recovery_bundle(dir() / "old.bundle", "fixture passphrase");
  EXPECT_TRUE(imported.made_node);
  EXPECT_EQ(imported.added.items, 1);
  take_output();
  std::optional<exchange::CopyFileSource> copy = exchange::CopyFileSource::open(dir() / kItemFile);
  ASSERT_TRUE(copy);
  EXPECT_EQ(exchange::restore_item_file("a.txt", *copy), exchange::RestoreResult::kRestored);
  EXPECT_EQ(extracted(), data_);
}

}  // namespace
}  // namespace karvelt
