// Running another program to its end: its exit status, how a failed start is reported, and that
// no descriptor of the report pipe stays open on any of these paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "karvelt/util/run_program_internal.h"
#include "tests/util/open_descriptors.h"

namespace karvelt::util {
namespace {

namespace fs = std::filesystem;
using testing::open_descriptors;

TEST(RunProgramTest, GivesTheExitStatusAndLeavesNoDescriptorOpen) {
  struct Case {
    std::string script;
    int want;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      // Ended by a signal: 128 plus its number, as shells report it.
      {"kill -TERM $$", 128 + 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto before = open_descriptors();
    EXPECT_EQ(run_program("/bin/sh", {"-c", c.script}, fs::temp_directory_path()), c.want);
    EXPECT_EQ(open_descriptors(), before);
  }
}

TEST(RunProgramTest, AProgramThatCannotStartThrowsWhyAndLeavesNoDescriptorOpen) {
  struct Case {
    fs::path program;
    fs::path directory;
  };
  const fs::path missing = fs::temp_directory_path() / "karvelt-run-program-missing";
  const Case cases[] = {
      {missing / "program", fs::temp_directory_path()},
      // The child cannot enter the directory: its error comes back through the report pipe.
      {"/bin/sh", missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.string() + " in " + c.directory.string());
    const auto before = open_descriptors();
    try {
      run_program(c.program, {"-c", "exit 0"}, c.directory);
      ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code().value(), ENOENT);
      EXPECT_EQ(error.path1(), c.program);
      EXPECT_NE(std::string(error.what()).find("cannot start the program"), std::string::npos);
    }
    EXPECT_EQ(open_descriptors(), before);
  }
}

}  // namespace
}  // namespace karvelt::util
