// An item file restored piece by piece from copies damaged in different places, and a restore
// cut short that picks up where it stopped.
#include "karvelt/exchange/piece_restore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_tree.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/piece_hashes.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

constexpr std::size_t kPiece = 16384;

class PieceRestoreTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    const testing::HexKeyFixture own = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(own.privkey, own.pubkey);
    std::string data(4 * kPiece - 100, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 11 + i / 500);
    write_text("source", data);
    ASSERT_TRUE(publish::insert_our_data("doc", "", "source", own.pubkey));
    published_ = read_text("data/local/doc.aes");
    fs::remove("data/local/doc.aes");
    fs::create_directory("copies");
    take_output();
  }

  // A copy of the published file with one byte flipped in each of `pieces`.
  fs::path copy(const std::string& name, std::initializer_list<std::size_t> pieces) const {
    std::string bytes = published_;
    for (const std::size_t piece : pieces) {
      bytes[piece * kPiece + 3] = static_cast<char>(bytes[piece * kPiece + 3] ^ 1);
    }
    write_text("copies" / fs::path(name), bytes);
    return "copies" / fs::path(name);
  }

  static std::optional<std::string> take(PieceRestore& restore, const fs::path& file) {
    std::optional<CopyFileSource> source = CopyFileSource::open(file);
    return restore.take(*source);
  }

  std::string published_;
};

TEST_F(PieceRestoreTest, TwoCopiesDamagedInDifferentPlacesRestoreOneGoodFile) {
  std::optional<PieceRestore> restore = PieceRestore::open("doc");
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->missing(), 4U);
  EXPECT_EQ(take(*restore, copy("a.aes", {1})),
            "the item file of [doc] version 1 is damaged: bytes 16384 to 32767 differ from those "
            "published");
  EXPECT_EQ(restore->missing(), 1U);
  EXPECT_FALSE(restore->finish());
  EXPECT_EQ(take(*restore, copy("b.aes", {0, 3})), std::nullopt);  // pieces 0 and 3 not read
  EXPECT_TRUE(restore->finish());
  EXPECT_EQ(read_text("data/local/doc.aes"), published_);
  EXPECT_FALSE(fs::exists("data/local/.doc.aes.partial"));
}

// A restore cut short keeps what it proved; the next one takes only what is missing, so a copy
// damaged just where the first was right still completes it.
TEST_F(PieceRestoreTest, ARestoreCutShortPicksUpWhereItStopped) {
  const fs::path half = "copies/half.aes";
  write_text(half, published_.substr(0, 2 * kPiece));
  {
    std::optional<PieceRestore> restore = PieceRestore::open("doc");
    EXPECT_EQ(take(*restore, half),
              "the item file of [doc] version 1 is damaged: bytes 32768 to 49151 differ from those "
              "published");
    EXPECT_EQ(restore->missing(), 2U);
  }
  if (const auto bits = util::permission_bits("data/local/.doc.aes.partial")) {
    EXPECT_EQ(*bits, 0600U);
  }
  std::optional<PieceRestore> resumed = PieceRestore::open("doc");
  EXPECT_EQ(resumed->missing(), 2U);
  EXPECT_EQ(take(*resumed, copy("late.aes", {0, 1})), std::nullopt);
  EXPECT_TRUE(resumed->finish());
  EXPECT_EQ(read_text("data/local/doc.aes"), published_);
}

// After an import only the root is known: the hashes of the pieces come from a holder's tree
// beside its copy, taken only when they give the root, and recorded from then on.
TEST_F(PieceRestoreTest, AfterAnImportThePiecesAreLearntFromAHoldersTree) {
  store::update("UPDATE item_tree SET leaves = NULL");
  std::optional<PieceRestore> restore = PieceRestore::open("doc");
  ASSERT_TRUE(restore);
  EXPECT_FALSE(restore->knows_pieces());
  EXPECT_EQ(take(*restore, copy("early.aes", {})), std::nullopt);
  EXPECT_EQ(restore->missing(), 4U);

  const fs::path held = "holder/data/1/doc.aes";
  EXPECT_EQ(PieceRestore::tree_beside(held), fs::path("holder/data/1/.trees/doc.aes"));
  fs::create_directories("holder/data/1/.trees");
  const auto tree_file = [](const std::string& of) {
    const std::string hashes = testing::piece_hashes(of);
    const Bytes tree = integrity::held_tree_file(
        9, of.size(), {reinterpret_cast<const std::uint8_t*>(hashes.data()), hashes.size()});
    return std::string(tree.begin(), tree.end());
  };
  std::string other = published_;
  other[kPiece + 1] = static_cast<char>(other[kPiece + 1] ^ 1);
  struct Case {
    std::string what;
    std::string tree;
  };
  const Case lying[] = {
      {"the tree of another file", tree_file(other)},
      {"a tree cut short", tree_file(published_).substr(0, 100)},
      {"no tree at all", "not a tree"},
  };
  for (const Case& c : lying) {
    SCOPED_TRACE(c.what);
    write_text(PieceRestore::tree_beside(held), c.tree);
    std::optional<CopyFileSource> tree = CopyFileSource::open(PieceRestore::tree_beside(held));
    EXPECT_FALSE(restore->learn_pieces(*tree));
    EXPECT_FALSE(restore->knows_pieces());
  }
  write_text(PieceRestore::tree_beside(held), tree_file(published_));
  std::optional<CopyFileSource> tree = CopyFileSource::open(PieceRestore::tree_beside(held));
  EXPECT_TRUE(restore->learn_pieces(*tree));
  EXPECT_EQ(take(*restore, copy("late.aes", {})), std::nullopt);
  EXPECT_TRUE(restore->finish());
  EXPECT_EQ(read_text("data/local/doc.aes"), published_);
  const store::OwnedVersion version = *store::get_owned_version("doc");
  EXPECT_EQ(store::get_item_tree_leaves(version.id, version.iv).size(), 4U * 32);
}

// A partial file of another length belongs to no restore of this version: it is made anew.
TEST_F(PieceRestoreTest, APartialFileOfAnotherLengthIsMadeAnew) {
  write_text("data/local/.doc.aes.partial", published_ + "x");
  std::optional<PieceRestore> restore = PieceRestore::open("doc");
  EXPECT_EQ(restore->missing(), 4U);
  EXPECT_EQ(fs::file_size("data/local/.doc.aes.partial"), published_.size());
  EXPECT_FALSE(PieceRestore::open("unknown"));
}

}  // namespace
}  // namespace karvelt::exchange
