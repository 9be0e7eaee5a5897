#include "karvelt/publish/insert_data.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data_internal.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/error.h"
#include "karvelt/util/hex_internal.h"
#include "tests/publish/item_reader.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/node_dir.h"
#include "tests/support/records_before_trees.h"

namespace karvelt::publish {
namespace {

using testing::item_data;
using testing::item_row;
using testing::read_text;
using testing::write_text;

const std::filesystem::path kStore = "data/local";

class InsertDataTest : public testing::FreshNodeDatabaseTest {
 protected:
  void TearDown() override {
    internal::set_reservation_observer(nullptr);
    FreshNodeDatabaseTest::TearDown();
  }

  bool publish(const std::string& name, const std::string& file, bool package = false) {
    return insert_our_data(name, "", file, std::string("pub"), 0, package);
  }
  // The last line printed since the previous take, the four heading lines checked.
  std::string outcome(const std::string& name, const std::string& file) {
    const auto lines = take_lines();
    EXPECT_GE(lines.size(), 5u);
    if (lines.size() < 5) return "";
    EXPECT_EQ(lines[0], "Insert new/update data:");
    EXPECT_EQ(lines[1], "Name: " + name);
    EXPECT_EQ(lines[2], "Folder: ");
    EXPECT_EQ(lines[3], "File: " + file);
    return lines.back();
  }
  std::size_t store_files() {
    if (!std::filesystem::exists(kStore)) return 0;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kStore)) {
      if (entry.path().extension() != ".lock") ++count;
    }
    return count;
  }
};

TEST_F(InsertDataTest, WorkedExampleFromNewItemToSkippedRepeat) {
  write_text("f", std::string(20, 'a'));
  ASSERT_TRUE(publish("item", "f"));
  EXPECT_EQ(outcome("item", "f"), "Write the new data");
  auto row = item_row("item");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->iv, 0);
  EXPECT_EQ(row->next_safe_iv, 2);
  EXPECT_EQ(row->data_version, 1);
  EXPECT_EQ(row->key.size(), 64u);
  EXPECT_EQ(row->pubkey, "pub");
  EXPECT_EQ(row->address_translation_file, "0");
  EXPECT_EQ(std::filesystem::file_size(kStore / "item.aes"), 28u);
  EXPECT_EQ(item_data("item"), std::string(20, 'a'));

  write_text("f", std::string(40, 'b'));
  ASSERT_TRUE(publish("item", "f"));
  EXPECT_EQ(outcome("item", "f"), "Update the data");
  row = item_row("item");
  EXPECT_EQ(row->iv, 2);
  EXPECT_EQ(row->next_safe_iv, 5);
  EXPECT_EQ(row->data_version, 2);
  EXPECT_EQ(item_data("item"), std::string(40, 'b'));

  ASSERT_TRUE(publish("item", "f"));
  EXPECT_EQ(outcome("item", "f"),
            "Skip updating [item] as the data is exactly the same as the existing version");
  row = item_row("item");
  EXPECT_EQ(row->next_safe_iv, 5);  // an unchanged file burns no counter values
  EXPECT_EQ(row->data_version, 2);

  write_text("f", std::string(39, 'b') + "c");
  ASSERT_TRUE(publish("item", "f"));
  EXPECT_EQ(outcome("item", "f"), "Update the data");
  row = item_row("item");
  EXPECT_EQ(row->iv, 5);
  EXPECT_EQ(row->next_safe_iv, 8);
  EXPECT_EQ(row->data_version, 3);
  EXPECT_EQ(item_data("item"), std::string(39, 'b') + "c");
  EXPECT_EQ(store_files(), 1u);  // no temporary stays behind
}

TEST_F(InsertDataTest, EmptySourceMakesAnEightByteItemFoundUnchangedAgain) {
  write_text("empty", "");
  ASSERT_TRUE(publish("e", "empty"));
  EXPECT_EQ(std::filesystem::file_size(kStore / "e.aes"), 8u);
  EXPECT_EQ(item_row("e")->next_safe_iv, 1);
  take_output();
  ASSERT_TRUE(publish("e", "empty"));
  EXPECT_EQ(outcome("e", "empty"),
            "Skip updating [e] as the data is exactly the same as the existing version");
}

TEST_F(InsertDataTest, BackslashesReadAsSlashesButPrintAsGiven) {
  std::filesystem::create_directories("sub/dir/x");
  write_text("sub/dir/x/y.txt", "data");
  ASSERT_TRUE(insert_our_data("bs", "sub\\dir", "x\\y.txt"));
  const auto lines = take_lines();
  EXPECT_EQ(lines[2], "Folder: sub\\dir");
  EXPECT_EQ(lines[3], "File: x\\y.txt");
  EXPECT_EQ(item_row("bs")->originalfilename, "x/y.txt");
  EXPECT_EQ(item_row("bs")->pubkey, std::nullopt);
  EXPECT_EQ(item_data("bs"), "data");
}

TEST_F(InsertDataTest, NewVersionFromAnotherFileKeepsKeyOwnerAndType) {
  write_text("one", "first");
  write_text("two", "second");
  ASSERT_TRUE(insert_our_data("n", "", "one", std::string("owner"), 2));
  const auto first = item_row("n");
  ASSERT_TRUE(insert_our_data("n", "", "two", std::string("other"), 1));
  const auto second = item_row("n");
  EXPECT_EQ(second->originalfilename, "two");
  EXPECT_EQ(second->key, first->key);
  EXPECT_EQ(second->pubkey, "owner");
  EXPECT_EQ(second->address_translation_file, "2");
  EXPECT_EQ(item_data("n"), "second");
}

TEST_F(InsertDataTest, InsertFileRecordsTheNodesOwnKey) {
  store::set_rsa_hex_keys("prv", "own-public-key");
  write_text("f", "x");
  insert_file("own", "", "f");
  EXPECT_EQ(item_row("own")->pubkey, "own-public-key");
}

TEST_F(InsertDataTest, FolderPackageIgnoresOnlyTheGzipTime) {
  std::string archive = "\x1f\x8b\x08\x08" + std::string("TIME") + "\x02\xff" + "payload";
  write_text("p.tar.gz", archive);
  ASSERT_TRUE(publish("p", "p.tar.gz", true));
  archive.replace(4, 4, "tick");
  write_text("p.tar.gz", archive);
  take_output();
  ASSERT_TRUE(publish("p", "p.tar.gz", true));
  EXPECT_EQ(outcome("p", "p.tar.gz"),
            "Skip updating [p] as the data is exactly the same as the existing version");
  // The same change is a change for an ordinary item, and so is any byte outside 4 to 7.
  ASSERT_TRUE(publish("p", "p.tar.gz", false));
  EXPECT_EQ(outcome("p", "p.tar.gz"), "Update the data");
  archive[3] = '\x00';
  write_text("p.tar.gz", archive);
  ASSERT_TRUE(publish("p", "p.tar.gz", true));
  EXPECT_EQ(outcome("p", "p.tar.gz"), "Update the data");
  EXPECT_EQ(item_data("p"), archive);
}

TEST_F(InsertDataTest, LargeSourceStreamsAcrossChunks) {
  std::string data(3 * (1 << 20) + 5, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  write_text("big", data);
  ASSERT_TRUE(publish("big", "big"));
  ASSERT_TRUE(publish("big", "big"));
  EXPECT_EQ(take_lines().back(),
            "Skip updating [big] as the data is exactly the same as the existing version");
  data[data.size() - 1] ^= 1;  // a change in the last chunk only
  write_text("big", data);
  ASSERT_TRUE(publish("big", "big"));
  EXPECT_EQ(take_lines().back(), "Update the data");
  EXPECT_EQ(item_data("big"), data);
}

// The unchanged test hashes nothing when the item file's prefix is recorded: deciphering proves
// the data, and the recorded prefix and length what deciphering cannot see. Without the prefix
// (a version recorded by an older node, a table from before the column) it hashes as before.
TEST_F(InsertDataTest, UnchangedTestSeesDamageInThePrefixAndAWrongLength) {
  const std::filesystem::path item = kStore / "i.aes";
  const auto flip_prefix_byte = [&] {
    std::string bytes = read_text(item);
    bytes[3] = static_cast<char>(bytes[3] ^ 1);
    write_text(item, bytes);
  };
  // Whether the current version's row holds the item file's first 8 bytes.
  const auto prefix_recorded = [&] {
    const std::string file = read_text(item);
    const std::string prefix =
        util::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), 8));
    store::Connection db = store::open_node_database();
    const std::string recorded = store::table_exists(db, "item_tree")
                                     ? "(SELECT dataid, iv, prefix FROM item_digest UNION ALL "
                                       "SELECT dataid, iv, prefix FROM item_tree)"
                                     : "item_digest";
    return store::query_one("SELECT count(*) FROM " + recorded +
                                " d JOIN data_owned o ON o.id = d.dataid AND o.iv = d.iv "
                                "WHERE d.prefix = ?",
                            {prefix}) == store::Value(std::int64_t{1});
  };
  const auto republish = [&](const std::string& expected) {
    ASSERT_TRUE(publish("i", "src"));
    EXPECT_EQ(take_lines().back(), expected);
  };
  const std::string same =
      "Skip updating [i] as the data is exactly the same as the existing version";
  write_text("src", "abcdef");
  ASSERT_TRUE(publish("i", "src"));
  EXPECT_TRUE(prefix_recorded());
  republish(same);

  flip_prefix_byte();
  republish("Update the data");
  EXPECT_EQ(item_data("i"), "abcdef");

  // One byte cut off the file and the source alike: every deciphered byte still matches.
  std::string bytes = read_text(item);
  bytes.pop_back();
  write_text(item, bytes);
  write_text("src", "abcde");
  republish("Update the data");
  EXPECT_EQ(item_data("i"), "abcde");

  // As a version recorded by an older node: its SHA-256 without its prefix.
  testing::record_versions_as_before_trees();
  store::update("UPDATE item_digest SET prefix = NULL");
  flip_prefix_byte();
  republish("Update the data");                // the hash no longer matches the recorded digest
  testing::record_versions_as_before_trees();  // the new version, as that node wrote it
  store::update("ALTER TABLE item_digest DROP COLUMN prefix");
  republish(same);
  EXPECT_TRUE(prefix_recorded());  // gained back with the column, for the next test
  republish(same);
}

// The answer says what the last line says, for each way a publication of a file can end.
TEST_F(InsertDataTest, PublishFileAnswersWhatItsLinesSay) {
  write_text("f", "first");
  write_text("g", "second");
  struct Case {
    std::string name;
    std::string file;
    PublishResult want;
    std::string line;
  };
  const Case cases[] = {
      {"item", "f", PublishResult::kPublished, "Write the new data"},
      {"item", "f", PublishResult::kUnchanged,
       "Skip updating [item] as the data is exactly the same as the existing version"},
      {"item", "g", PublishResult::kPublished, "Update the data"},
      {"item", "nofile", PublishResult::kMissingSource, "#Error: cannot find file nofile"},
      {"a/b", "f", PublishResult::kRefused,
       "#Error: cannot use the data name [a/b] (it holds \"/\", \"\\\" or a NUL character)"},
      {"a_tr", "f", PublishResult::kRefused,
       "#Error: cannot use the data name [a_tr] (names ending in _tr or _sub belong to the "
       "address registry files)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.file);
    EXPECT_EQ(publish_file(c.name, "", c.file), c.want);
    EXPECT_EQ(take_lines().back(), c.line);
  }
  EXPECT_EQ(item_row("item")->data_version, 2);
}

// Progress comes from the encryption, chunk by chunk, up to the whole source; a publication
// that writes nothing reports none.
TEST_F(InsertDataTest, ProgressFollowsTheEncryptionToTheWholeSource) {
  const std::string data(2 * (1 << 20) + 7, 'p');
  write_text("big", data);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  const ProgressCallback record = [&calls](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
  };
  ASSERT_EQ(publish_file("big", "", "big", 0, record), PublishResult::kPublished);
  ASSERT_GE(calls.size(), 2u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, data.size());
    if (i > 0) {
      EXPECT_GT(calls[i].first, calls[i - 1].first);
    }
  }
  EXPECT_EQ(calls.back().first, data.size());
  calls.clear();
  ASSERT_EQ(publish_file("big", "", "big", 0, record), PublishResult::kUnchanged);
  EXPECT_TRUE(calls.empty());
}

TEST_F(InsertDataTest, MissingItemFileIsWrittenAnewFromNextSafeIv) {
  write_text("f", "contents");
  ASSERT_TRUE(publish("m", "f"));
  std::filesystem::remove(kStore / "m.aes");
  ASSERT_TRUE(publish("m", "f"));
  EXPECT_EQ(take_lines().back(), "Update the data");
  EXPECT_EQ(item_row("m")->iv, 1);
  EXPECT_EQ(item_data("m"), "contents");
}

TEST_F(InsertDataTest, MissingSourceIsReportedAndChangesNothing) {
  EXPECT_FALSE(insert_our_data("gone", "folder\\", "nofile"));
  EXPECT_EQ(take_lines().back(), "#Error: cannot find file folder/nofile");
  EXPECT_FALSE(data_exists("gone"));
  EXPECT_EQ(store_files(), 0u);
}

TEST_F(InsertDataTest, NamesThatCannotNameAnItemAreRefused) {
  write_text("f", "x");
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"", "it is empty"},
      {".", "it names a folder"},
      {"..", "it names a folder"},
      {"a/b", "it holds \"/\", \"\\\" or a NUL character"},
      {"a\\b", "it holds \"/\", \"\\\" or a NUL character"},
      {std::string("a\0b", 3), "it holds \"/\", \"\\\" or a NUL character"},
      {std::string(224, 'n'), "it is longer than 223 bytes"},
      // A companion item's name may be longer by its suffix, and no more.
      {std::string(225, 'n') + "_tr", "it is longer than 227 bytes"},
      {std::string(224, 'n') + "_sub", "it is longer than 227 bytes"},
      // JSON documents and console lines carry names as text.
      {"bad\xff", "it is not valid UTF-8 text"},
      {"cut\xc3", "it is not valid UTF-8 text"},
      {"overlong\xc0\xaf", "it is not valid UTF-8 text"},
      {"surrogate\xed\xa0\x80", "it is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(publish(c.name, "f"));
    EXPECT_EQ(take_lines().back(),
              "#Error: cannot use the data name [" + c.name + "] (" + c.reason + ")");
  }
  EXPECT_EQ(store_files(), 0u);
  // The longest name fits every file name, and so do its companions.
  EXPECT_TRUE(publish(std::string(223, 'n'), "f"));
  EXPECT_TRUE(publish(std::string(223, 'n') + "_sub", "f"));
  EXPECT_TRUE(publish("caf\xc3\xa9 \xf0\x9f\x93\x81", "f"));
}

#ifndef _WIN32
// POSIX only: umask and modes, and a temporary handed to another user with chown.
// The data store holds every item's ciphertext and the lock files: nothing of it is open to
// other users, whatever the umask of the publishing process.
TEST_F(InsertDataTest, TheDataStoreIsOwnerOnlyUnderAnyUmask) {
  write_text("f", "x");
  const mode_t previous = ::umask(0);
  const bool published = publish("item", "f");
  // A temporary of another user (one root can make) is never taken for a committed version.
  const bool planted = ::geteuid() == 0;
  if (planted) {
    write_text("data/local/item.aes.1.tmp", "planted");
    ::chown("data/local/item.aes.1.tmp", 65534, 65534);
    store::update("UPDATE data_owned SET iv = 1 WHERE name = 'item'");
    finish_interrupted_insertion("item");
  }
  ::umask(previous);
  ASSERT_TRUE(published);
  const auto mode = [](const char* path) {
    struct stat info {};
    ::stat(path, &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode("data"), 0700u);
  EXPECT_EQ(mode("data/local"), 0700u);
  EXPECT_EQ(mode("data/local/item.aes"), 0600u);
  EXPECT_EQ(mode("data/local/item.aes.lock"), 0600u);
  if (planted) {
    EXPECT_FALSE(std::filesystem::exists("data/local/item.aes.1.tmp"));
    EXPECT_NE(read_text("data/local/item.aes"), "planted");
  }
}
#endif

// A refresh republishes the registry files as <name>_tr and <name>_sub: a user's own item of such
// a name would be overwritten by the next one, so a user's publication never takes one. The
// registry's own republication (insert_our_data) still does.
TEST_F(InsertDataTest, UsersPublicationLeavesCompanionNamesToTheRegistry) {
  write_text("f", "x");
  std::filesystem::create_directory("docs");
  for (const std::string name : {"a_tr", "a.txt_sub", "_tr"}) {
    SCOPED_TRACE(name);
    const std::string refusal = "#Error: cannot use the data name [" + name +
                                "] (names ending in _tr or _sub belong to the address registry "
                                "files)";
    insert_file(name, "", "f");
    EXPECT_EQ(take_lines(), std::vector<std::string>{refusal});
    insert_folder(name, ".", "docs", "");
    EXPECT_EQ(take_lines().back(), refusal);
    EXPECT_FALSE(data_exists(name));
  }
  EXPECT_EQ(store_files(), 0u);
  insert_file("a_trail", "", "f");
  insert_file("a_subway", "", "f");
  EXPECT_TRUE(data_exists("a_trail") && data_exists("a_subway"));
  EXPECT_TRUE(publish("a_tr", "f"));
}

TEST_F(InsertDataTest, StoredKeyThatIsNotSixtyFourHexDigitsFailsBeforeAnyReservation) {
  write_text("f", "one");
  ASSERT_TRUE(publish("k", "f"));
  const std::string before = read_text(kStore / "k.aes");
  for (const char* bad : {"", "abcd", "zz"}) {
    SCOPED_TRACE(bad);
    store::update("UPDATE data_owned SET key = ? WHERE name = 'k'", {std::string(bad)});
    write_text("f", "two");
    try {
      publish("k", "f");
      ADD_FAILURE() << "published";
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), "stored AES key of item [k] is not 64 hexadecimal digits");
    }
    EXPECT_EQ(item_row("k")->next_safe_iv, 1);
    EXPECT_EQ(read_text(kStore / "k.aes"), before);
    EXPECT_EQ(store_files(), 1u);
  }
}

TEST_F(InsertDataTest, ChompedKeyTextWithLineEndStillServes) {
  write_text("f", "one");
  ASSERT_TRUE(publish("k", "f"));
  const std::string key = item_row("k")->key;
  store::update("UPDATE data_owned SET key = ? WHERE name = 'k'", {key + "\r\n"});
  write_text("f", "two");
  ASSERT_TRUE(publish("k", "f"));
  store::update("UPDATE data_owned SET key = ? WHERE name = 'k'", {key});
  EXPECT_EQ(item_data("k"), "two");
}

#ifndef _WIN32
// POSIX only: a symbolic link needs a privilege on Windows.
// The unchanged test reads the item file as extraction does: a link in its place is not taken
// for the stored version, and the new version replaces the link with a regular file.
TEST_F(InsertDataTest, ALinkInPlaceOfTheItemFileIsNotTheStoredVersion) {
  write_text("f", "same");
  ASSERT_TRUE(publish("k", "f"));
  std::filesystem::rename(kStore / "k.aes", "elsewhere.aes");
  std::filesystem::create_symlink(std::filesystem::absolute("elsewhere.aes"), kStore / "k.aes");
  take_lines();
  ASSERT_TRUE(publish("k", "f"));
  EXPECT_EQ(outcome("k", "f"), "Update the data");
  EXPECT_FALSE(std::filesystem::is_symlink(kStore / "k.aes"));
  EXPECT_EQ(item_data("k"), "same");
}
#endif

TEST_F(InsertDataTest, SourceThatIsNotARegularFileFails) {
  std::filesystem::create_directory("folder");
  EXPECT_THROW(publish("d", "folder"), std::filesystem::filesystem_error);
  EXPECT_FALSE(data_exists("d"));
  EXPECT_EQ(store_files(), 0u);
}

// The observer runs after the reservation and before encryption: a source that changes there
// changes size while it is read.
TEST_F(InsertDataTest, SourceChangingSizeWhileReadKeepsTheOldVersionAndBurnsTheRange) {
  write_text("f", "old contents");
  ASSERT_TRUE(publish("s", "f"));
  write_text("f", "new contents, longer");
  for (const auto change :
       {+[](std::string_view, std::int64_t, std::int64_t) {
          write_text("f", "grown!" + std::string(40, 'g'));
        },
        +[](std::string_view, std::int64_t, std::int64_t) { write_text("f", "cut"); }}) {
    const std::int64_t reserved_from = item_row("s")->next_safe_iv;
    write_text("f", "new contents, longer");
    internal::set_reservation_observer(change);
    EXPECT_THROW(publish("s", "f"), std::filesystem::filesystem_error);
    internal::set_reservation_observer(nullptr);
    const auto row = item_row("s");
    EXPECT_EQ(row->data_version, 1);
    EXPECT_GT(row->next_safe_iv, reserved_from);
    EXPECT_EQ(item_data("s"), "old contents");
    EXPECT_EQ(store_files(), 1u);
  }
}

TEST_F(InsertDataTest, NextHolderFinishesOrRemovesAnInterruptedInsertion) {
  write_text("f", "version one");
  ASSERT_TRUE(publish("r", "f"));
  const std::string first_file = read_text(kStore / "r.aes");
  write_text("f", "version two");
  ASSERT_TRUE(publish("r", "f"));
  const auto row = item_row("r");
  const std::string second_file = read_text(kStore / "r.aes");
  // As a kill between commit and rename leaves it: the row names the new start, the old file is
  // in place and the new one waits under its start. An abandoned temporary lies beside it.
  write_text(kStore / "r.aes", first_file);
  write_text(kStore / ("r.aes." + std::to_string(row->iv) + ".tmp"), second_file);
  write_text(kStore / "r.aes.99.tmp", "abandoned");
  write_text(kStore / "r.aes.x.tmp", "not ours");
  finish_interrupted_insertion("r");
  EXPECT_EQ(read_text(kStore / "r.aes"), second_file);
  EXPECT_FALSE(std::filesystem::exists(kStore / "r.aes.99.tmp"));
  EXPECT_TRUE(std::filesystem::exists(kStore / "r.aes.x.tmp"));
  EXPECT_EQ(item_data("r"), "version two");
}

TEST_F(InsertDataTest, ChompRemovesOneLineEnd) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {{"ab\r\n", "ab"},   {"ab\n", "ab"}, {"ab\r", "ab"}, {"ab\n\n", "ab\n"},
                        {"ab\n\r", "ab\n"}, {"ab", "ab"},   {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(chomp(c.in), c.want) << c.in;
}

TEST_F(InsertDataTest, DataExistsComparesNamesExactly) {
  write_text("f", "x");
  ASSERT_TRUE(publish("Name", "f"));
  EXPECT_TRUE(data_exists("Name"));
  EXPECT_FALSE(data_exists("name"));
  EXPECT_FALSE(data_exists("Name' OR '1'='1"));
}

}  // namespace
}  // namespace karvelt::publish
