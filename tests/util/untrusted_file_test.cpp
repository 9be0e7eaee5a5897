#include "karvelt/util/untrusted_file_internal.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "tests/support/node_dir.h"

namespace karvelt::util {
namespace {

using testing::NodeDirTest;

class UntrustedFileTest : public NodeDirTest {
 protected:
  // The regular file `file`, holding `content`, open for reading.
  static FileDescriptor opened(const char* file, const std::string& content) {
    testing::write_text(file, content);
    std::variant<OpenedFile, Refusal> result = open_untrusted_file(file, FinalLink::kRefuse, "");
    auto* found = std::get_if<OpenedFile>(&result);
    EXPECT_NE(found, nullptr) << file;
    return found != nullptr ? std::move(found->file) : FileDescriptor();
  }
};

// Every caller's checks at once: only a regular file opens, a final link is taken or refused as
// asked, and nothing waits, a FIFO's open included.
TEST_F(UntrustedFileTest, OpensOnlyARegularFileAndTellsWhyNot) {
  if (!testing::symlinks_allowed()) GTEST_SKIP() << "symbolic links cannot be made here";
  testing::write_text("plain", "data");
#ifndef _WIN32                           // Windows has no FIFOs in its file system
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);  // an open of it for reading would wait for a writer
  std::filesystem::create_symlink("fifo", "link to fifo");
#endif
  std::filesystem::create_directory("folder");
  std::filesystem::create_symlink("plain", "link");
  std::filesystem::create_symlink("missing", "dangling");
  std::filesystem::create_directory_symlink("folder", "link to folder");
  struct Case {
    const char* file;
    FinalLink link;
    std::variant<std::uint64_t, Refusal> want;  // the size, or the refusal
  };
  const Case cases[] = {
      {"plain", FinalLink::kRefuse, std::uint64_t{4}},
      {"link", FinalLink::kFollow, std::uint64_t{4}},
      {"link", FinalLink::kRefuse, Refusal::kLink},
      {"missing", FinalLink::kRefuse, Refusal::kMissing},
      {"dangling", FinalLink::kFollow, Refusal::kMissing},
      {"dangling", FinalLink::kRefuse, Refusal::kLink},
      {"folder", FinalLink::kRefuse, Refusal::kNotRegular},
      {"link to folder", FinalLink::kFollow, Refusal::kNotRegular},
#ifndef _WIN32
      {"fifo", FinalLink::kRefuse, Refusal::kNotRegular},
      {"link to fifo", FinalLink::kFollow, Refusal::kNotRegular},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.link == FinalLink::kRefuse ? " refusing" : " following"));
    const std::variant<OpenedFile, Refusal> opened = open_untrusted_file(c.file, c.link, "what");
    if (const auto* want = std::get_if<Refusal>(&c.want)) {
      ASSERT_TRUE(std::holds_alternative<Refusal>(opened));
      EXPECT_EQ(std::get<Refusal>(opened), *want);
    } else {
      ASSERT_TRUE(std::holds_alternative<OpenedFile>(opened));
      const OpenedFile& file = std::get<OpenedFile>(opened);
      EXPECT_EQ(file.size, std::get<std::uint64_t>(c.want));
      EXPECT_EQ(read_prefix(file.file, 10, c.file), "data");
    }
  }
}

#ifndef _WIN32
// POSIX only: on Windows a path through a file is a missing path.
TEST_F(UntrustedFileTest, AnyOtherFailureThrowsWithTheCallersMessage) {
  testing::write_text("plain", "data");
  try {
    open_untrusted_file("plain/inside", FinalLink::kRefuse, "cannot open item file");
    FAIL() << "opened a file inside a file";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
    EXPECT_EQ(error.path1(), "plain/inside");
    EXPECT_NE(std::string(error.what()).find("cannot open item file"), std::string::npos)
        << error.what();
  }
}
#endif

// A read fills what it is given unless the file ends first, and says how much it filled.
TEST_F(UntrustedFileTest, ReadsFillTheBufferUntilTheFileEnds) {
  const FileDescriptor fd = opened("plain", "abcdef");
  struct Case {
    std::uint64_t offset;
    std::size_t wanted;
    std::string want;
  };
  const Case cases[] = {{0, 4, "abcd"}, {4, 4, "ef"}, {6, 4, ""}, {9, 1, ""}, {2, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.wanted));
    std::string buffer(c.wanted, '\0');
    const std::size_t n = read_full_at(
        fd, c.offset, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), c.wanted), "plain",
        "cannot read");
    EXPECT_EQ(buffer.substr(0, n), c.want);
  }
  EXPECT_EQ(read_prefix(fd, 3, "plain"), "abc");
  EXPECT_EQ(read_prefix(fd, 100, "plain"), "abcdef");
}

// read_at reads where it is told and leaves the position to read_some.
TEST_F(UntrustedFileTest, PositionedReadsLeaveTheFilePositionAlone) {
  const FileDescriptor fd = opened("plain", "abcdef");
  std::uint8_t buffer[4] = {};
  ASSERT_EQ(read_at(fd, 4, buffer, "plain", "cannot read"), 2u);
  EXPECT_EQ(std::string(buffer, buffer + 2), "ef");
  EXPECT_EQ(read_at(fd, 6, buffer, "plain", "cannot read"), 0u);
  ASSERT_EQ(read_some(fd, std::span(buffer, 3), "plain", "cannot read"), 3u);
  EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
  ASSERT_EQ(read_some(fd, buffer, "plain", "cannot read"), 3u);
  EXPECT_EQ(std::string(buffer, buffer + 3), "def");
}

}  // namespace
}  // namespace karvelt::util
