#include "karvelt/publish/extract_data.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/locator.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/node_dir.h"
#include "tests/support/records_before_trees.h"

namespace karvelt::publish {
namespace {

using testing::read_text;
using testing::write_text;

const std::filesystem::path kItemFile = "data/local/item.aes";

// A message naming a file, its separators as the library joined them: on Windows they may be
// either kind, whichever the test's own joining gave.
std::string as_named(std::string message) {
#ifdef _WIN32
  std::replace(message.begin(), message.end(), '/', '\\');
#endif
  return message;
}

// Records what the library delivered and how often it finished.
class RecordingSink final : public util::ByteSink {
 public:
  void append(std::span<const std::uint8_t> bytes) override {
    bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void finish() override { ++finished_; }

  std::string bytes_;
  int finished_ = 0;
};

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return data;
}

class ExtractDataTest : public testing::FreshNodeDatabaseTest {
 protected:
  void publish(const std::string& data) {
    write_text("source", data);
    ASSERT_TRUE(insert_our_data("item", "", "source"));
    take_lines();
  }
  // Extracts "item" and expects IntegrityError with nothing delivered.
  void expect_damaged(const std::string& why) {
    RecordingSink sink;
    try {
      extract_item("item", sink);
      ADD_FAILURE() << "extracted";
    } catch (const integrity::IntegrityError& error) {
      EXPECT_EQ(error.what(), "the item file of [item] version 1 is damaged: " + why);
    }
    EXPECT_EQ(sink.finished_, 0);
  }
};

TEST_F(ExtractDataTest, RoundTripsDataOfEverySizeAndFinishesOnce) {
  // Empty, one byte, and more than two of the reader's 1 MiB pieces.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2621447}}) {
    SCOPED_TRACE(size);
    const std::string data = pattern(size);
    publish(data);
    RecordingSink sink;
    std::uint64_t last_done = 0;
    std::uint64_t total = 0;
    EXPECT_EQ(extract_item("item", sink,
                           [&](std::uint64_t done, std::uint64_t all) {
                             last_done = done;
                             total = all;
                           }),
              Verification::kVerified);
    EXPECT_EQ(sink.bytes_, data);
    EXPECT_EQ(sink.finished_, 1);
    EXPECT_EQ(recorded_data_length("item"), size);
    EXPECT_EQ(total, size + 8);
    EXPECT_EQ(last_done, total);
  }
}

// One refusal for both records: a version's tree names the piece that differs, the SHA-256 of
// a version recorded before trees can only tell that something does.
TEST_F(ExtractDataTest, DamagedItemFilesAreNeverDelivered) {
  publish(pattern(40000));
  const std::string good = read_text(kItemFile);
  struct Case {
    const char* what;
    std::string file;
    std::string why_tree;
    std::string why_sha256;
  };
  std::string flipped = good;
  flipped[20000] = static_cast<char>(flipped[20000] ^ 0x20);
  const std::string sha256 = "its SHA-256 differs from the one recorded at publication";
  const Case cases[] = {
      {"flipped", flipped, "bytes 16384 to 32767 differ from those published", sha256},
      {"truncated", good.substr(0, 39999), "39999 bytes where 40008 were published",
       "39999 bytes where 40008 were published"},
      {"grown", good + "garbage", "40015 bytes where 40008 were published",
       "40015 bytes where 40008 were published"},
  };
  for (const bool tree : {true, false}) {
    if (!tree) testing::record_versions_as_before_trees();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (tree ? " against the tree" : " against the SHA-256"));
      write_text(kItemFile, c.file);
      expect_damaged(tree ? c.why_tree : c.why_sha256);
    }
  }
}

TEST_F(ExtractDataTest, AVersionWithoutDigestExtractsUnverifiedUntilTheNextPublication) {
  publish("older than digests");
  store::update("DELETE FROM item_tree");
  EXPECT_EQ(recorded_data_length("item"), 0U);
  EXPECT_EQ(recorded_data_length("no such item"), 0U);
  RecordingSink sink;
  EXPECT_EQ(extract_item("item", sink), Verification::kUnverified);
  EXPECT_EQ(sink.bytes_, "older than digests");

  // Publishing the same data again reads the whole item file: its digest is recorded then.
  publish("older than digests");
  RecordingSink again;
  EXPECT_EQ(extract_item("item", again), Verification::kVerified);
  EXPECT_EQ(store::get_owned_version("item")->data_version, 1);
}

TEST_F(ExtractDataTest, UnchangedDataOverADamagedItemFileIsWrittenAfresh) {
  publish("same data");
  std::string damaged = read_text(kItemFile);
  damaged[2] = static_cast<char>(damaged[2] ^ 1);  // inside the random prefix
  write_text(kItemFile, damaged);
  publish("same data");
  EXPECT_EQ(store::get_owned_version("item")->data_version, 2);
  RecordingSink sink;
  EXPECT_EQ(extract_item("item", sink), Verification::kVerified);
  EXPECT_EQ(sink.bytes_, "same data");
}

TEST_F(ExtractDataTest, RefusesWhatCannotBeReadBack) {
  publish("data");
  EXPECT_THROW(
      {
        RecordingSink sink;
        extract_item("other", sink);
      },
      ExtractError);

  std::filesystem::remove(kItemFile);
#ifndef _WIN32
  // A pipe in place of the item file is refused at once, not waited on.
  ASSERT_EQ(::mkfifo(kItemFile.c_str(), 0600), 0);
#else
  // Windows has no FIFOs in its file system: a folder is what it has that is no regular file.
  std::filesystem::create_directory(kItemFile);
#endif
  RecordingSink sink;
  try {
    extract_item("item", sink);
    ADD_FAILURE() << "extracted";
  } catch (const ExtractError& error) {
    EXPECT_EQ(as_named(error.what()), as_named("the item file of [item] is not a regular file: " +
                                               (dir() / kItemFile).string()));
  }
  EXPECT_EQ(sink.finished_, 0);
}

TEST_F(ExtractDataTest, RefusesAStoredKeyThatIsNotTheItemsKey) {
  publish("data");
  const std::optional<std::string> key = store::get_owned_version("item")->key;
  for (const store::Value& bad :
       {store::Value(std::monostate{}), store::Value(std::string(64, 'g')),
        store::Value(key->substr(2))}) {
    store::update("UPDATE data_owned SET key = ? WHERE name = 'item'", {bad});
    RecordingSink sink;
    try {
      extract_item("item", sink);
      ADD_FAILURE() << "extracted";
    } catch (const ExtractError& error) {
      EXPECT_STREQ(error.what(), "the stored key of [item] is not 64 hex digits");
    }
    EXPECT_EQ(sink.finished_, 0);
  }
}

TEST_F(ExtractDataTest, AFolderPackageUnpacksOnlyWhenVerified) {
  std::filesystem::create_directories("album/sub");
  write_text("album/a.txt", pattern(70000));
  write_text("album/sub/b.txt", "beta");
  insert_folder("album", ".", "album", "", true);
  take_lines();

  const UnpackResult result = unpack_item("album", "restored");
  EXPECT_EQ(result.verification, Verification::kVerified);
  EXPECT_EQ(read_text("restored/album/a.txt"), pattern(70000));
  EXPECT_EQ(read_text("restored/album/sub/b.txt"), "beta");

  std::string damaged = read_text("data/local/album.aes");
  damaged[damaged.size() - 1] = static_cast<char>(damaged.back() ^ 1);  // in the tar padding
  write_text("data/local/album.aes", damaged);
  EXPECT_THROW(unpack_item("album", "again"), integrity::IntegrityError);
  // The unpack made the folder, and takes it away again with the rest.
  EXPECT_FALSE(std::filesystem::exists("again"));
}

#ifndef _WIN32
// POSIX only: the restored tree is compared by diff, as a user would, and absolute links name
// POSIX paths.
// A published folder comes back whole: links to folders (relative, absolute, dangling, upward)
// as the links they are, empty folders at any depth, files and links to files.
TEST_F(ExtractDataTest, APublishedTreeComesBackWhole) {
  const std::filesystem::path tree = "tree";
  std::filesystem::create_directories(tree / "sub/deep");
  std::filesystem::create_directories(tree / "empty");
  std::filesystem::create_directories(tree / "nested/deeper/deepest");
  std::filesystem::create_directories(tree / "sub/also_empty");
  write_text(tree / "top.txt", "top");
  write_text(tree / "sub/deep/inner.txt", pattern(5000));
  std::filesystem::create_symlink("top.txt", tree / "to_file");
  std::filesystem::create_directory_symlink("sub/deep", tree / "relative_folder");
  std::filesystem::create_directory_symlink(std::filesystem::absolute(tree / "sub"),
                                            tree / "absolute_folder");
  std::filesystem::create_directory_symlink("../gone/away", tree / "sub/dangling");
  std::filesystem::create_directory_symlink("..", tree / "sub/deep/up");
  std::filesystem::create_directory_symlink("../../empty", tree / "nested/deeper/to_empty");
  insert_folder("tree", ".", "tree", "", true);
  take_lines();

  unpack_item("tree", "restored/here");
  EXPECT_EQ(std::system("diff -r --no-dereference tree restored/here/tree"), 0);
}
#endif

#ifndef _WIN32
// POSIX only: a read-only view is made with a bind mount.
// A backup mounted read-only can still be read: the lock file is opened read-only. An insertion
// that committed its row but was stopped before its rename cannot be finished there: that is
// reported, never read as the old file.
TEST_F(ExtractDataTest, ReadsFromAReadOnlyMount) {
  publish(pattern(5000));
  const std::filesystem::path view = dir() / "view";
  std::filesystem::create_directory(view);
  if (::mount(dir().c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts need root: " << std::strerror(errno);
  }
  const bool read_only =
      ::mount(nullptr, view.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  const auto extract_from_view = [&](RecordingSink& sink) {
    store::set_module_path(view);
    std::string failure;
    try {
      extract_item("item", sink);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    store::set_module_path(dir());
    return failure;
  };
  RecordingSink sink;
  const std::string plain_failure = extract_from_view(sink);
  write_text("data/local/item.aes.0.tmp", "committed, not yet renamed");
  RecordingSink interrupted;
  const std::string interrupted_failure = extract_from_view(interrupted);
  ::umount(view.c_str());
  ASSERT_TRUE(read_only);
  EXPECT_EQ(plain_failure, "");
  EXPECT_EQ(sink.bytes_, pattern(5000));
  EXPECT_EQ(interrupted_failure,
            "an interrupted publication of [item] must be finished first, which needs write "
            "access to " +
                (view / "data/local").string());
  EXPECT_EQ(interrupted.finished_, 0);
}
#endif

}  // namespace
}  // namespace karvelt::publish
