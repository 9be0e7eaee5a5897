#include "karvelt/util/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "karvelt/util/process_internal.h"
#include "tests/support/node_dir.h"

namespace karvelt::util {
namespace {

using testing::NodeDirTest;

#ifndef _WIN32
// Windows keeps an ACL in place of a mode.
unsigned mode_of(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}
#endif

// The id of a process that ran and has ended, not handed to another process while this lives:
// what a killed writer's temporaries are named after.
class DeadProcess {
 public:
#ifndef _WIN32
  DeadProcess() {
    id_ = ::fork();
    if (id_ == 0) ::_exit(0);
    EXPECT_GT(id_, 0);
    EXPECT_EQ(::waitpid(id_, nullptr, 0), id_);
  }
  ~DeadProcess() = default;
#else
  // The test program itself, running no test; its handle, kept open, keeps the id taken.
  DeadProcess() {
    wchar_t self[MAX_PATH] = {};
    EXPECT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=-*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
      ADD_FAILURE() << "cannot start the test program: " << GetLastError();
      return;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    id_ = static_cast<int>(started.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(process_, INFINITE), WAIT_OBJECT_0);
  }
  ~DeadProcess() {
    if (process_ != nullptr) CloseHandle(process_);
  }
#endif
  DeadProcess(const DeadProcess&) = delete;
  DeadProcess& operator=(const DeadProcess&) = delete;

  int id() const { return id_; }

 private:
  int id_ = -1;
#ifdef _WIN32
  HANDLE process_ = nullptr;
#endif
};

class FilesTest : public NodeDirTest {};

TEST_F(FilesTest, OwnerOnlyCreationIgnoresTheUmaskAndRefusesAnExistingFile) {
#ifndef _WIN32
  for (const mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove("new");
    const mode_t previous = ::umask(mask);
    FileDescriptor fd = create_owner_only("new");
    ::umask(previous);
    write_all(fd, "abc", "new");
    fd.close("new");
    EXPECT_EQ(mode_of("new"), 0600u);
    EXPECT_EQ(testing::read_text("new"), "abc");
  }
#else
  // Windows has no umask, and the ACL that makes a file owner-only is not read back here.
  FileDescriptor fd = create_owner_only("new");
  write_all(fd, "abc", "new");
  fd.close("new");
  EXPECT_EQ(testing::read_text("new"), "abc");
#endif
  try {
    create_owner_only("new");
    FAIL() << "an existing file must not be taken over";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
    EXPECT_EQ(error.path1(), "new");
  }
}

TEST_F(FilesTest, ReplacingWriteLeavesExactContentAndNoTemporary) {
  testing::write_text("key", "old wider text");
  std::filesystem::permissions("key", std::filesystem::perms(0644));
  write_file_replacing("key", "new", FileMode::kOwnerOnly);
  EXPECT_EQ(testing::read_text("key"), "new");
#ifndef _WIN32  // Windows keeps an ACL in place of a mode
  EXPECT_EQ(mode_of("key"), 0600u);
#endif
  make_owner_only("key");
  testing::write_text("wide", "x");
  std::filesystem::permissions("wide", std::filesystem::perms(0664));
  make_owner_only("wide");
#ifndef _WIN32
  EXPECT_EQ(mode_of("wide"), 0600u);
#endif
  EXPECT_THROW(write_file_replacing("missing/key", "x"), std::filesystem::filesystem_error);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir())) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(FilesTest, RenameNoReplaceKeepsAnExistingTarget) {
  testing::write_text("a", "first");
  testing::write_text("b", "second");
  EXPECT_FALSE(rename_no_replace("a", "b"));
  EXPECT_EQ(testing::read_text("a"), "first");
  EXPECT_EQ(testing::read_text("b"), "second");
  EXPECT_TRUE(rename_no_replace("a", "c"));
  EXPECT_FALSE(std::filesystem::exists("a"));
  EXPECT_EQ(testing::read_text("c"), "first");
}

TEST_F(FilesTest, StaleTemporariesOfDeadProcessesAreRemoved) {
  const DeadProcess process;
  const int dead = process.id();
  ASSERT_GT(dead, 0);
  const std::string dead_prefix = ".data.db.tmp-" + std::to_string(dead) + "-0";
  testing::write_text(dead_prefix, "left by a kill");
  testing::write_text(dead_prefix + "-journal", "its journal");
  const std::filesystem::path own = temporary_sibling(dir() / "data.db");
  testing::write_text(own, "being written");
  testing::write_text(".other.tmp-" + std::to_string(dead) + "-0", "another file's");
  testing::write_text("data.db", "the file itself");

  // Named like a dead process's temporary, but no regular file: a link (its target must never
  // go) and a folder stay.
  std::filesystem::create_directory(".data.db.tmp-" + std::to_string(dead) + "-folder");
  const bool links = testing::symlinks_allowed();
  const std::string link = ".data.db.tmp-" + std::to_string(dead) + "-link";
  if (links) {
    testing::write_text("victim", "kept");
    std::filesystem::create_symlink(dir() / "victim", link);
  }

  remove_stale_temporaries(dir() / "data.db");
  EXPECT_FALSE(std::filesystem::exists(dead_prefix));
  EXPECT_FALSE(std::filesystem::exists(dead_prefix + "-journal"));
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::exists(".other.tmp-" + std::to_string(dead) + "-0"));
  EXPECT_TRUE(std::filesystem::exists("data.db"));
  EXPECT_TRUE(std::filesystem::is_directory(".data.db.tmp-" + std::to_string(dead) + "-folder"));
  if (links) {
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testing::read_text("victim"), "kept");
  }
}

TEST_F(FilesTest, TemporariesAreUnguessableAndNeverMadeThroughALink) {
  const std::string first = temporary_sibling("data.db").filename().string();
  const std::string prefix = ".data.db.tmp-" + std::to_string(current_process_id()) + "-";
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  EXPECT_EQ(first.size(), prefix.size() + 16);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos);
  EXPECT_NE(temporary_sibling("data.db").filename().string(), first);

  if (!testing::symlinks_allowed()) GTEST_SKIP() << "symbolic links cannot be made here";
  testing::write_text("victim", "kept");
  // Links at the names a temporary of this process could once be guessed by.
  for (int n = 0; n < 8; ++n) {
    const std::string guess =
        ".key.tmp-" + std::to_string(current_process_id()) + "-" + std::to_string(n);
    std::filesystem::create_symlink(dir() / "victim", guess);
  }
  write_file_replacing("key", "secret", FileMode::kOwnerOnly);
  write_file_replacing("key", "public");
  EXPECT_EQ(testing::read_text("key"), "public");

  // A link at the very name to create is refused, whichever way the file is made.
  std::filesystem::create_symlink(dir() / "victim", "planted");
  const std::function<FileDescriptor()> creations[] = {
      [] { return create_owner_only("planted"); },
      [] { return create_for_writing("planted", FileMode::kOwnerOnly); },
      [] { return create_for_writing("planted", FileMode::kDefault); }};
  for (const auto& create : creations) {
    try {
      create();
      ADD_FAILURE() << "created through a link";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::errc::file_exists);
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink("planted"));
  EXPECT_EQ(testing::read_text("victim"), "kept");
}

// A FIFO planted as a lock file fails at once: the open of it would wait for a writer.
TEST_F(FilesTest, LockFilesAreNeverWaitedOnWhenTheyAreNoRegularFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in its file system";
#else
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    try {
      if (shared) {
        lock_shared_if_exists("fifo");
      } else {
        lock_exclusive("fifo");
      }
      ADD_FAILURE() << "locked";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::errc::invalid_argument);
    }
  }
#endif
}

#ifndef _WIN32
// POSIX only: Windows files carry no marks (set_user_attribute is false there).
// The attribute stays with the file it was set on: a file made later under the same name
// carries none, even when the file system hands it the same inode.
TEST_F(FilesTest, UserAttributeStaysWithItsFile) {
  {
    const FileDescriptor fd = create_owner_only("marked");
    ASSERT_TRUE(set_user_attribute(fd, "marked", "karvelt.test", "token-1"));
  }
  EXPECT_EQ(user_attribute("marked", "karvelt.test"), "token-1");
  EXPECT_EQ(user_attribute("marked", "karvelt.other"), std::nullopt);
  std::filesystem::remove("marked");
  create_owner_only("marked");
  EXPECT_EQ(user_attribute("marked", "karvelt.test"), std::nullopt);
  EXPECT_THROW(user_attribute("missing", "karvelt.test"), std::filesystem::filesystem_error);
}

#endif

#ifndef _WIN32
TEST_F(FilesTest, ExclusiveLockWaitsForTheHolder) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const FileDescriptor held = lock_exclusive("lock");
    (void)!::write(ready[1], "x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::_exit(0);  // the lock goes with the process
  }
  char signal = 0;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  const FileDescriptor lock = lock_exclusive("lock");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(mode_of("lock"), 0600u);
  ::close(ready[0]);
  ::close(ready[1]);
}
#else
// Windows locks belong to the handle, not to the process: a thread holding one makes the wait.
TEST_F(FilesTest, ExclusiveLockWaitsForTheHolder) {
  std::promise<void> locked;
  std::thread holder([&] {
    const FileDescriptor held = lock_exclusive("lock");
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  });
  locked.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  const FileDescriptor lock = lock_exclusive("lock");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  holder.join();
}
#endif

}  // namespace
}  // namespace karvelt::util
