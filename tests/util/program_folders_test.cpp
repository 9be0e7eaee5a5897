/*
 * Checks which folders is_system_program_folder() counts as the system's own, with a separate test
 * for Windows and for other platforms. Each builds a scratch tree under the test temporary folder,
 * compares a table of paths with the expected answers, and removes the tree.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "karvelt/util/program_folders_internal.h"
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

namespace karvelt::util {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
TEST(ProgramFoldersTest, TheWindowsAndProgramFilesFoldersAndWhatTheyHold) {
  const fs::path base = fs::path(::testing::TempDir()) / "program-folders";
  fs::create_directories(base / "Programs" / "Karvelt");
  fs::create_directories(base / "ProgramsElsewhere");
  // Points the variable at the scratch tree, so the cases don't depend on the machine's real
  // folder.
  ASSERT_EQ(::_putenv_s("ProgramFiles", (base / "Programs").string().c_str()), 0);
  struct Case {
    fs::path folder;
    bool system;
  };
  // Case is ignored and subfolders count, but "ProgramsElsewhere" merely shares a textual prefix.
  const Case cases[] = {
      {base / "Programs", true},
      {base / "PROGRAMS" / "karvelt", true},
      {base / "Programs" / "Karvelt" / "..", true},
      {base / "ProgramsElsewhere", false},
      {base, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(is_system_program_folder(c.folder), c.system);
  }
  fs::remove_all(base);
}
#else
TEST(ProgramFoldersTest, TheSystemsFoldersOfProgramsAlsoThroughALink) {
  // The process id keeps concurrent runs apart; creating the link would throw if it already
  // existed.
  const fs::path base =
      fs::path(::testing::TempDir()) / ("program-folders-" + std::to_string(::getpid()));
  fs::create_directories(base / "usr");
  fs::create_directory_symlink("/usr/bin", base / "bin-link");
  struct Case {
    fs::path folder;
    bool system;
  };
  const Case cases[] = {
      {"/usr/bin", true},
      {"/usr/bin/", true},
      {"/bin", true},
      {"/usr/local/bin", true},
      {"/usr/sbin/../bin", true},
      {base / "bin-link", true},
      {"/usr", false},
      {"/usr/bin/karvelt-node", false},
      {base / "usr", false},
      {base, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(is_system_program_folder(c.folder), c.system);
  }
  // remove_all deletes the link itself without following it, so /usr/bin is untouched.
  fs::remove_all(base);
}
#endif

}  // namespace
}  // namespace karvelt::util
