// What a killed writer's temporary becomes: only a regular file of this user whose row was
// committed is put in place; whatever else lies under a temporary's name goes, and nothing it
// points to or stands for is touched.
#include <gtest/gtest.h>

#include "karvelt/store/leftover_temporary_internal.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>

#include "karvelt/util/beneath_internal.h"
#include "tests/support/node_dir.h"

namespace karvelt::store::internal {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class LeftoverTemporaryTest : public testing::NodeDirTest {};

TEST_F(LeftoverTemporaryTest, OnlyACommittedFileOfThisUserTakesTheItemsPlace) {
  struct Case {
    std::string left;
    std::function<void()> plant;
    bool committed;
    bool placed;
  };
  const std::string temporary = "doc.aes.7.tmp";
  const auto own_file = [&] { write_text(temporary, "new version"); };
  const Case cases[] = {
      {"a committed file of this user", own_file, true, true},
      {"a file whose row never was", own_file, false, false},
      {"an empty folder", [&] { fs::create_directory(temporary); }, true, false},
#ifndef _WIN32
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }, true, false},
      {"a file of another user",
       [&] {
         own_file();
         ASSERT_EQ(::chown(temporary.c_str(), 65534, 65534), 0);
       },
       true, false},
#endif
      {"a link to a file elsewhere",
       [&] { fs::create_symlink(fs::absolute("elsewhere"), temporary); }, true, false},
  };
  const util::FileDescriptor folder = util::open_folder(dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
#ifndef _WIN32
    if (c.left == "a file of another user" && ::geteuid() != 0) continue;  // only root can make it
#endif
    if (c.left.starts_with("a link") && !testing::symlinks_allowed()) continue;
    write_text("doc.aes", "old version");
    write_text("elsewhere", "someone's file");
    c.plant();
    settle_leftover_temporary(folder, temporary, "doc.aes", c.committed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_EQ(read_text("doc.aes"), c.placed ? "new version" : "old version");
    EXPECT_FALSE(fs::is_symlink("doc.aes"));
    EXPECT_EQ(read_text("elsewhere"), "someone's file");
  }
}

// A folder with entries under a temporary's name is none of a writer's and is not emptied.
TEST_F(LeftoverTemporaryTest, AFolderWithEntriesIsLeftAndFails) {
  fs::create_directories("doc.aes.7.tmp/inner");
  write_text("doc.aes", "old version");
  EXPECT_THROW(
      settle_leftover_temporary(util::open_folder(dir()), "doc.aes.7.tmp", "doc.aes", true),
      fs::filesystem_error);
  EXPECT_TRUE(fs::exists("doc.aes.7.tmp/inner"));
  EXPECT_EQ(read_text("doc.aes"), "old version");
}

}  // namespace
}  // namespace karvelt::store::internal
