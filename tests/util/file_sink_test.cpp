#include "karvelt/util/file_sink.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/support/node_dir.h"

namespace karvelt::util {
namespace {

using testing::read_text;
using testing::write_text;

class FileSinkTest : public testing::NodeDirTest {
 protected:
  // Counts the entries directly in dir(), folders included, without descending into them.
  std::size_t files_in_dir() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir()),
                                                  std::filesystem::directory_iterator()));
  }
};

TEST_F(FileSinkTest, ReplacingRenamesOnlyOnFinishAfterTheHook) {
  write_text("item", "old");
  // Shows that the hook was called at all; otherwise the expectations inside it could be skipped
  // unnoticed.
  bool hook_ran = false;
  {
    FileSink sink = FileSink::replacing("item", "item.tmp", [&] {
      hook_ran = true;
      EXPECT_EQ(read_text("item"), "old");
      EXPECT_EQ(read_text("item.tmp"), "new bytes");
    });
    sink.append(to_bytes("new "));
    sink.append(to_bytes("bytes"));
    EXPECT_EQ(read_text("item"), "old");
    sink.finish();
  }
  EXPECT_TRUE(hook_ran);
  EXPECT_EQ(read_text("item"), "new bytes");
  EXPECT_FALSE(std::filesystem::exists("item.tmp"));
}

// Large enough that its bytes are sent towards the device while it is being written.
TEST_F(FileSinkTest, ALargeFileArrivesWhole) {
  std::string content;
  {
    FileSink sink = FileSink::replacing("item", "item.tmp");
    for (const char c : {'a', 'b', 'c', 'd'}) {
      // Each piece is 5 MiB and 3 bytes, 5242883 in all, so the four make 20971532 bytes and their
      // joins fall off round block sizes. A letter of its own per piece lets a lost or swapped one
      // show.
      const std::string piece((std::size_t{5} << 20) + 3, c);
      sink.append(to_bytes(piece));
      content += piece;
    }
    sink.finish();
  }
  // Compared inside EXPECT_TRUE so that a failure does not print both texts of some 20 MiB.
  EXPECT_TRUE(read_text("item") == content);
}

// Room set aside for more than arrives does not count as bytes: a file cut short must not look
// as long as it was meant to be, with zeros at its end.
TEST_F(FileSinkTest, ReservedRoomHoldsOnlyWhatWasAppended) {
  {
    FileSink sink = FileSink::replacing("item", "item.tmp");
    sink.reserve(std::uint64_t{4} << 20);
    sink.append(to_bytes("abc"));
    EXPECT_EQ(std::filesystem::file_size("item.tmp"), 3U);
    sink.finish();
  }
  EXPECT_EQ(std::filesystem::file_size("item"), 3U);
  EXPECT_TRUE(read_text("item") == "abc");
}

TEST_F(FileSinkTest, DroppedOrFailedBeforeTheHookLeavesNoTemporary) {
  write_text("item", "old");
  {
    FileSink sink = FileSink::replacing("item", "item.tmp");
    sink.append(to_bytes("partial"));
  }
  {
    FileSink sink =
        FileSink::replacing("item", "item.tmp", [] { throw std::runtime_error("commit refused"); });
    sink.append(to_bytes("whole"));
    EXPECT_THROW(sink.finish(), std::runtime_error);
  }
  EXPECT_EQ(read_text("item"), "old");
  // Counting entries also finds a leftover under a name the test does not know.
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(FileSinkTest, TemporarySurvivesAFailedRenameOnceTheHookRan) {
  std::filesystem::create_directory("item");  // rename of a file over a folder fails
  write_text("item/inside", "");
  {
    // This hook returns normally, so finish goes on to the rename. From then on the temporary is
    // kept, unlike after the throwing hook above, as it may hold the only copy of the committed
    // bytes.
    FileSink sink = FileSink::replacing("item", "item.tmp", [] {});
    sink.append(to_bytes("committed"));
    EXPECT_THROW(sink.finish(), std::filesystem::filesystem_error);
  }
  EXPECT_EQ(read_text("item.tmp"), "committed");
}

TEST_F(FileSinkTest, ExclusiveRefusesAnExistingFileAndRemovesItsOwnWhenDropped) {
  write_text("scratch", "someone else's");
  // A try block in place of EXPECT_THROW, because the error code is checked as well.
  try {
    (void)FileSink::exclusive("scratch");
    FAIL() << "existing file opened";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
  EXPECT_EQ(read_text("scratch"), "someone else's");
  {
    FileSink sink = FileSink::exclusive("mine");
    sink.append(to_bytes("half"));
  }
  EXPECT_FALSE(std::filesystem::exists("mine"));
  {
    // Reusing the name works only because the dropped sink removed its file; a leftover would be
    // refused as existing.
    FileSink sink = FileSink::exclusive("mine");
    sink.append(to_bytes("whole"));
    sink.finish();
  }
  EXPECT_EQ(read_text("mine"), "whole");
}

#ifndef _WIN32
// POSIX only: Windows has no umask, and keeps an ACL in place of a mode.
// The exclusive form writes scratch files of data not yet encrypted: nobody but the owner may
// read them, from their first byte on, whatever the umask of the process.
TEST_F(FileSinkTest, ExclusiveFileIsOwnerOnlyWhateverTheUmask) {
  // A file requested with mode 0666 would end up as 0666 under the first mask and 0644 under the
  // second, so neither mask could hide a mode that is too wide.
  for (const mode_t mask : {0000, 0022}) {
    SCOPED_TRACE(mask);
    // The umask belongs to the whole process, so it is changed only around the creation and put
    // back before any check can leave the test.
    const mode_t previous = ::umask(mask);
    FileSink sink = FileSink::exclusive("scratch-" + std::to_string(mask));
    ::umask(previous);
    struct stat info {};
    // The sink is still open here, so this is the mode before finish. The names use the decimal
    // mask: scratch-0 and scratch-18.
    ASSERT_EQ(::stat(("scratch-" + std::to_string(mask)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}
#endif

}  // namespace
}  // namespace karvelt::util
