// Versions kept and got back, through the built command: every version of an item listed with
// the copies held of it, an earlier one extracted from a holder's copy, and a lost node whose
// holder keeps only an earlier version getting that content back.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/item_digest.h"
#include "tests/support/command_run.h"
#include "tests/support/node_dir.h"
#include "tests/support/node_grid.h"
#include "tests/support/test_keys.h"

namespace karvelt {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::read_text;
using testing::write_text;

class VersionsTest : public testing::NodeGridTest {
 protected:
  // Node 1 publishes `doc` (version 1), places it at node 2 and audits it there; node 2 has an
  // item of its own to give in return.
  void SetUp() override {
    NodeGridTest::SetUp();
    make_node(1, testing::test_key_pair(2048));
    make_node(2, testing::test_key_pair(4096));
    write_text(base_ / "theirs", "from the other node");
    enter(node(2));
    ASSERT_EQ(publish::publish_file("theirs", base_.string(), "theirs"),
              publish::PublishResult::kPublished);
    publish_doc("version one");
    const CommandRun placed = karvelt(1, {"exchange", node(2).string(), "--rounds", "1"});
    ASSERT_EQ(placed.status, 0) << placed.out << placed.err;
    ASSERT_EQ(karvelt(1, {"audit", node(2).string()}).status, 0);
  }

  void publish_doc(const std::string& content, int number = 1) {
    write_text(base_ / "doc", content);
    const CommandRun run = karvelt(number, {"publish", (base_ / "doc").string(), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }

  // Node 1 is lost: its recovery bundle makes node 3 again, with no item file.
  void lose_node_1_into_3() {
    write_text(base_ / "pass", "versions passphrase\n");
    ASSERT_EQ(
        karvelt(1, {"recovery", "export", "node1.bundle", "--passphrase-file", "pass"}).status, 0);
    store::set_module_path({});
    fs::current_path(base_);
    fs::remove_all(node(1));
    ASSERT_EQ(
        karvelt(3, {"recovery", "import", "node1.bundle", "--passphrase-file", "pass"}).status, 0);
  }

  nlohmann::json versions_json(int number) {
    const CommandRun run = karvelt(number, {"versions", "doc", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out);
  }

  // The copy node 2 holds of `doc`.
  fs::path held_doc() const {
    for (const fs::directory_entry& folder : fs::directory_iterator(node(2) / "data")) {
      if (fs::exists(folder.path() / "doc.aes")) return folder.path() / "doc.aes";
    }
    return {};
  }
};

// "verified" is the last audit's word: a copy that failed it is not, and is again once it passes.
TEST_F(VersionsTest, EveryVersionIsListedWithTheCopiesHeldOfIt) {
  const fs::path held = held_doc();
  const std::string good = read_text(held);
  std::string bytes = good;
  bytes[10] = static_cast<char>(bytes[10] ^ 1);
  write_text(held, bytes);
  EXPECT_EQ(karvelt(1, {"audit", node(2).string()}).status, 1);
  EXPECT_EQ(versions_json(1)["versions"][0]["verified"], 0);
  write_text(held, good);
  EXPECT_EQ(karvelt(1, {"audit", node(2).string()}).status, 0);

  publish_doc("version two, longer");
  const CommandRun listed = karvelt(1, {"versions", "doc"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  const std::string text = listed.out;
  EXPECT_TRUE(text.starts_with("[doc]: 2 versions\nversion 2 (current), published ")) << text;
  EXPECT_NE(text.find(" UTC, 19 bytes: 0 copies, 0 verified\nversion 1, published "),
            std::string::npos)
      << text;
  EXPECT_TRUE(
      text.ends_with(" UTC, 11 bytes: 1 copy, 1 verified\n"
                     "  127.0.0.1:46002 (node 1) holds version 1, verified\n"))
      << text;

  const nlohmann::json document = versions_json(1);
  EXPECT_EQ(document["current"], 2);
  ASSERT_EQ(document["versions"].size(), 2U);
  const nlohmann::json& first = document["versions"][0];
  EXPECT_EQ(first["version"], 1);
  EXPECT_EQ(first["current"], false);
  EXPECT_EQ(first["size"], 11);
  EXPECT_EQ(first["length"], 19);
  EXPECT_EQ(first["copies"], 1);
  EXPECT_EQ(first["verified"], 1);
  EXPECT_EQ(first["holders"][0]["port"], "46002");
  EXPECT_TRUE(first["root"].is_string());
  EXPECT_EQ(document["versions"][1]["counter_start"], 2);  // after version 1's two blocks
}

TEST_F(VersionsTest, AnEarlierVersionComesBackFromACopyOnlyWhenItIsThatVersion) {
  publish_doc("version two, longer");
  const CommandRun got =
      karvelt(1, {"extract", "doc", "--version", "1", "--from", node(2).string(), "-o", "back"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(testing::timeless(got.out),
            "extracted doc version 1 to " + (base_ / "back").string() + ": 11 B, T s\n");
  EXPECT_EQ(read_text(base_ / "back"), "version one");
  const CommandRun out =
      karvelt(1, {"extract", "doc", "--version", "1", "--from", node(2).string(), "-o", "-"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "version one");

  fs::create_directory(base_ / "empty");
  fs::create_directory(base_ / "wrong");
  fs::copy_file(node(1) / "data" / "local" / "doc.aes", base_ / "wrong" / "doc.aes");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"extract", "nope", "--version", "1", "--from", "empty"},
       1,
       "#Error: no owned data named [nope]\n"},
      {{"extract", "doc", "--version", "9", "--from", "empty"},
       1,
       "#Error: [doc] has no version 9\n"},
      {{"extract", "doc", "--version", "1", "--from", "empty", "-o", "got"},
       1,
       "#Error: no copy of [doc] version 1 in empty verifies\n"},
      // Version 2's item file is no copy of version 1.
      {{"extract", "doc", "--version", "1", "--from", "wrong", "-o", "got"},
       1,
       "#Error: no copy of [doc] version 1 in wrong verifies\n"},
      {{"versions", "nope"}, 1, "#Error: no owned data named [nope]\n"},
      {{"extract", "doc", "--version", "1"}, 2, ""},
      {{"extract", "doc", "--from", "wrong"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::string typed;
    for (const std::string& arg : c.args) typed += arg + " ";
    SCOPED_TRACE(typed);
    const CommandRun run = karvelt(1, c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
  }
  EXPECT_FALSE(fs::exists(base_ / "got"));

  // A version recorded without a digest or tree cannot be told from another.
  enter(node(1));
  store::update("DELETE FROM item_tree WHERE iv = 0");
  const CommandRun unverifiable =
      karvelt(1, {"extract", "doc", "--version", "1", "--from", node(2).string(), "-o", "got"});
  EXPECT_EQ(unverifiable.status, 1);
  EXPECT_EQ(unverifiable.err,
            "#Error: version 1 of [doc] was published before digests were recorded: no copy of it "
            "can be verified\n");
}

// Version 2 reaches the holder of version 1 on the next exchange, without a new swicharoo, so
// that after a loss the current version comes back, not an earlier one.
TEST_F(VersionsTest, ANewVersionRefreshedAtItsHolderComesBackAfterALoss) {
  publish_doc("version two, longer");
  const CommandRun again = karvelt(1, {"exchange", node(2).string(), "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  const nlohmann::json exchanged = nlohmann::json::parse(again.out);
  EXPECT_EQ(exchanged["swicharoos"], 0) << exchanged;
  EXPECT_EQ(exchanged["refreshed"], 1) << exchanged;
  const nlohmann::json listed = versions_json(1);
  EXPECT_EQ(listed["versions"][1]["copies"], 1) << listed;
  EXPECT_EQ(listed["versions"][0]["copies"], 0) << listed;

  ASSERT_NO_FATAL_FAILURE(lose_node_1_into_3());
  const CommandRun restored = karvelt(3, {"restore", "--from", node(2).string()});
  EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
  ASSERT_EQ(karvelt(3, {"extract", "doc", "-o", (base_ / "back").string()}).status, 0);
  EXPECT_EQ(read_text(base_ / "back"), "version two, longer");
}

// The holder keeps only version 1 when node 1 is lost after publishing version 2: the restore
// brings version 1's content back as version 3, says so, and exits 3; the next publication
// encrypts from beyond every range used.
TEST_F(VersionsTest, ALostNodeGetsAnEarlierVersionBackWhenNoCopyOfTheCurrentIsLeft) {
  publish_doc("version two, longer");
  ASSERT_NO_FATAL_FAILURE(lose_node_1_into_3());
  const nlohmann::json imported = versions_json(3);
  ASSERT_EQ(imported["versions"].size(), 2U);
  EXPECT_TRUE(imported["versions"][0]["published"].is_string()) << imported;

  const CommandRun restored = karvelt(3, {"restore", "--from", node(2).string()});
  EXPECT_EQ(restored.status, 3) << restored.out << restored.err;
  EXPECT_EQ(testing::timeless(restored.out),
            "Brought back [doc] version 1 from " + held_doc().string() +
                " as version 3: the changes of the versions after it are lost\n"
                "restored 1 item file: 0 still missing, 19 B, T s\n");
  ASSERT_EQ(karvelt(3, {"extract", "doc", "-o", (base_ / "back").string()}).status, 0);
  EXPECT_EQ(read_text(base_ / "back"), "version one");
  const nlohmann::json checked = nlohmann::json::parse(karvelt(3, {"check", "--json"}).out);
  for (const nlohmann::json& check : checked["checks"]) {
    EXPECT_TRUE(check["ok"]) << check;
  }
  const nlohmann::json back = versions_json(3);
  EXPECT_EQ(back["current"], 3);
  EXPECT_EQ(back["versions"][2]["same_as"], 1);
  EXPECT_EQ(back["versions"][2]["copies"], 1);

  // Nothing more to restore; a new publication takes a range of its own.
  EXPECT_EQ(karvelt(3, {"restore", "--from", node(2).string()}).status, 0);
  publish_doc("version four", 3);
  enter(node(3));
  const std::optional<store::OwnedVersion> doc = store::get_owned_version("doc");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->data_version, 4);
  EXPECT_GE(doc->iv, std::int64_t{1} << 48);
}

// A node of an older release kept no versions: its current one is listed from the item's row, a
// copy of an earlier one as a copy of a version not kept, and the next publication keeps the
// current one.
TEST_F(VersionsTest, AnOlderDatabaseKeepsItsCurrentVersionOnItsNextPublication) {
  publish_doc("version two, longer");
  enter(node(1));
  store::update("DROP TABLE item_version");
  const CommandRun before = karvelt(1, {"versions", "doc"});
  EXPECT_EQ(before.out,
            "[doc]: 1 version\n"
            "version 2 (current), published before versions were kept, 19 bytes: 0 copies, 0 "
            "verified\n"
            "copy of a version not kept: 127.0.0.1:46002 (node 1) holds version 1, verified\n");
  EXPECT_EQ(versions_json(1)["unkept_copies"].size(), 1U);

  publish_doc("version three");
  const nlohmann::json after = versions_json(1);
  ASSERT_EQ(after["versions"].size(), 2U);
  EXPECT_EQ(after["versions"][0]["version"], 2);
  EXPECT_EQ(after["versions"][0]["published"], nullptr);
  EXPECT_EQ(after["versions"][0]["size"], 19);
  EXPECT_EQ(after["versions"][1]["version"], 3);
  EXPECT_TRUE(after["versions"][1]["published"].is_string());
}

}  // namespace
}  // namespace karvelt
