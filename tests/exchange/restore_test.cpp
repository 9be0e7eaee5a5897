// Item files restored from copies: only the published file ever takes the place of a missing or
// damaged one, and a good one is left alone.
#include "karvelt/exchange/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/publish/extract_data.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/recovery/recovery.h"
#include "karvelt/recovery/recovery_internal.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/locator.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_text;
using testing::span_of;
using testing::write_text;

constexpr std::string_view kPassphrase = "correct horse battery";

// A copy that must not be read.
class UntouchedSource final : public util::ByteSource {
 public:
  // ADD_FAILURE marks the test failed without stopping it, and the empty span ends the stream, so
  // a caller that does read comes back to the test instead of looping.
  std::span<const std::uint8_t> next() override {
    ADD_FAILURE() << "the copy was read";
    return {};
  }
};

// A failed verification is recorded but does not stop the helper: the caller still gets the bytes
// that reached the sink and can compare them.
std::string extracted(std::string_view name) {
  util::BytesSink sink;
  EXPECT_EQ(publish::extract_item(name, sink), publish::Verification::kVerified);
  return {sink.bytes().begin(), sink.bytes().end()};
}

class RestoreTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    const testing::HexKeyFixture own = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(own.privkey, own.pubkey);
    write_text("source", std::string(300 * 1024, 's'));
    ASSERT_TRUE(publish::insert_our_data("doc", "", "source"));
    take_output();
    good_ = read_text("data/local/doc.aes");
  }

  // Each call wraps the bytes in a new source, so the same copy can be offered again from its
  // first byte. The source only views `bytes`, which outlives the call.
  RestoreResult restore_from(const std::string& bytes) {
    util::SpanSource source(span_of(bytes));
    return restore_item_file("doc", source);
  }

  // The published item file, read before a test removes or damages it; every wrong copy is derived
  // from it.
  std::string good_;
};

TEST_F(RestoreTest, OnlyThePublishedFileTakesThePlaceOfAMissingOrDamagedOne) {
  std::string flipped = good_;
  // XOR with 1 changes the byte whatever its value and keeps the length, so a check of the size
  // alone cannot tell this copy from the good one.
  flipped[100] = static_cast<char>(flipped[100] ^ 1);
  const std::vector<std::string> wrong = {flipped, good_.substr(0, good_.size() - 1), good_ + "x",
                                          ""};
  for (const std::string& local : {std::string(), flipped}) {
    SCOPED_TRACE(local.empty() ? "missing" : "damaged");
    // SetUp leaves a good file here. Without the removal the "missing" pass would get kAlreadyGood
    // instead of kWrongCopy.
    fs::remove("data/local/doc.aes");
    if (!local.empty()) write_text("data/local/doc.aes", local);
    for (const std::string& copy : wrong) {
      EXPECT_EQ(restore_from(copy), RestoreResult::kWrongCopy);
      // A refused copy neither creates the missing file nor touches the damaged one.
      EXPECT_EQ(fs::exists("data/local/doc.aes"), !local.empty());
      if (!local.empty()) {
        EXPECT_EQ(read_text("data/local/doc.aes"), local);
      }
    }
    EXPECT_EQ(restore_from(good_), RestoreResult::kRestored);
    EXPECT_EQ(read_text("data/local/doc.aes"), good_);
    // The exact list also proves that neither the refused copies nor the accepted one left a
    // temporary behind.
    EXPECT_EQ(names_in("data/local"), (std::vector<std::string>{"doc.aes", "doc.aes.lock"}));
  }
  EXPECT_EQ(extracted("doc"), read_text("source"));
}

TEST_F(RestoreTest, AGoodItemFileIsLeftAndUnknownItemsAreNotRestored) {
  UntouchedSource untouched;
  EXPECT_EQ(restore_item_file("doc", untouched), RestoreResult::kAlreadyGood);
  EXPECT_EQ(restore_item_file("unknown", untouched), RestoreResult::kUnknownItem);
  // A name that climbs out of the folder is answered like any unknown item, before the copy is
  // read.
  EXPECT_EQ(restore_item_file("../doc", untouched), RestoreResult::kUnknownItem);
}

// A killed restore's temporary goes with the next restore of any item, even when its own item
// never needs one again.
TEST_F(RestoreTest, ARestoreRemovesWhatKilledRestoresLeft) {
  // 2147483600 is a process id that no system hands out.
  const std::string left = ".doc.aes.tmp-2147483600-0123456789abcdef";
  write_text("data/local/" + left, "part of a copy");
  EXPECT_EQ(interrupted_restores(), std::vector<std::string>{"data/local/" + left});
  UntouchedSource untouched;
  // The clean-up happens although the restore itself ends early with nothing to do.
  EXPECT_EQ(restore_item_file("doc", untouched), RestoreResult::kAlreadyGood);
  EXPECT_EQ(names_in("data/local"), (std::vector<std::string>{"doc.aes", "doc.aes.lock"}));
  EXPECT_TRUE(interrupted_restores().empty());
}

TEST_F(RestoreTest, CandidatesAreTheFolderCopyThenTheNumberedHeldCopies) {
  // "10" is created before "2" and also sorts before it as text, so the expected order 2, 10 holds
  // only if the folder names are compared as numbers. "local" and "x" hold a copy too but are not
  // numbers, so they are passed over.
  for (const char* folder : {"from/data/10", "from/data/2", "from/data/local", "from/data/x"}) {
    fs::create_directories(folder);
    write_text(fs::path(folder) / "doc.aes", "copy");
  }
  write_text("from/doc.aes", "copy");
  EXPECT_EQ(restore_candidates("from", "doc"),
            (std::vector<fs::path>{"from/doc.aes", "from/data/2/doc.aes", "from/data/10/doc.aes"}));
  EXPECT_TRUE(restore_candidates("from", "other").empty());
  EXPECT_TRUE(restore_candidates("from", "..").empty());

  std::optional<CopyFileSource> copy = CopyFileSource::open("from/data/2/doc.aes");
  ASSERT_TRUE(copy);
  // The content "copy" is not the published file, yet the answer is not kWrongCopy: a good local
  // file settles the result first.
  EXPECT_EQ(restore_item_file("doc", *copy), RestoreResult::kAlreadyGood);
  EXPECT_FALSE(CopyFileSource::open("from/missing.aes"));
  EXPECT_FALSE(CopyFileSource::open("from/data"));
}

TEST_F(RestoreTest, ItemFilesComeBackRightAfterARecoveryImport) {
  recovery::internal::set_kdf_cost_for_testing(crypto::ScryptCost{10, 8, 1});
  const fs::path bundle = dir() / "node.bundle";
  recovery::export_recovery_bundle(bundle, kPassphrase);
  const fs::path again = dir() / "again";
  fs::create_directories(again);
  // Both the module path and the working directory move to the empty folder before the import,
  // because the node's files are named relative to them here.
  store::set_module_path(again);
  fs::current_path(again);
  recovery::import_recovery_bundle(bundle, kPassphrase);
  take_output();

  // The old node's item file serves as the copy. Its path starts from dir() because "data/local"
  // now means the new node.
  std::optional<CopyFileSource> copy = CopyFileSource::open(dir() / "data" / "local" / "doc.aes");
  ASSERT_TRUE(copy);
  // kRestored, not kAlreadyGood, shows that the import brought no item file of its own.
  EXPECT_EQ(restore_item_file("doc", *copy), RestoreResult::kRestored);
  EXPECT_EQ(extracted("doc"), read_text(dir() / "source"));
  // The cost override outlives the test body, so it is taken back for the tests that follow in the
  // same process.
  recovery::internal::set_kdf_cost_for_testing(std::nullopt);
}

}  // namespace
}  // namespace karvelt::exchange
