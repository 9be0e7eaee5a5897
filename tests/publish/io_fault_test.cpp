// I/O faults during publication and key-file writing: each write, flush, rename and folder flush
// of the operation fails in turn (EIO and ENOSPC alternately), in a child process with the fault
// shim loaded. Each time the error reaches the caller, nothing half-made is left, the previous
// version and its row stay readable, and the next run publishes. Then once on a file system
// that is really full.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/error.h"
#include "karvelt/util/files.h"
#include "karvelt/util/helpers.h"
#include "tests/publish/item_reader.h"
#include "tests/support/node_dir.h"

namespace karvelt::publish {
namespace {

using testing::item_data;
using testing::item_row;
using testing::read_text;
using testing::write_text;

const std::string kOld = "old version " + std::string(3000, 'o');
const std::string kNew = "new version " + std::string(70000, 'n');

enum class Operation { kNewItem, kNewVersion, kNewFolderPackage, kFolderPackageVersion, kKeyFile };

struct Case {
  const char* name;
  Operation operation;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What a reader finds now: "old", "new", "none" (no row and no item file) or "broken".
std::string published_state(bool folder) {
  const auto row = item_row("item");
  if (!row) return std::filesystem::exists("data/local/item.aes") ? "broken" : "none";
  const std::string data = item_data("item");
  if (!folder) return data == kOld ? "old" : data == kNew ? "new" : "broken";
  try {
    const Bytes tar = util::gunzip(as_bytes(data));
    const std::string text(tar.begin(), tar.end());
    return text.find(kNew) != std::string::npos   ? "new"
           : text.find(kOld) != std::string::npos ? "old"
                                                  : "broken";
  } catch (const FormatError&) {
    return "broken";
  }
}

std::vector<std::string> leftovers() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".tar.gz") || name.ends_with("-journal") ||
        name.starts_with(".secret_key") || name.starts_with("secret_key.")) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

class IoFaultTest : public testing::NodeDirTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    NodeDirTest::SetUp();
    report_ = dir().string() + ".report";
    log_ = dir().string() + ".log";
  }
  void TearDown() override {
    std::filesystem::remove(report_);
    std::filesystem::remove(log_);
    NodeDirTest::TearDown();
  }

  bool folder() const {
    return GetParam().operation == Operation::kNewFolderPackage ||
           GetParam().operation == Operation::kFolderPackageVersion;
  }

  // A fresh node folder holding the state before the operation.
  void prepare() {
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      std::filesystem::remove_all(entry.path());
    }
    store::create_software_database();
    store::set_rsa_hex_keys("prv", "own-key");
    std::filesystem::create_directories("base/docs");
    write_text("secret_key", kOld);
    switch (GetParam().operation) {
      case Operation::kNewVersion:
        write_text("src", kOld);
        ASSERT_TRUE(insert_our_data("item", "", "src"));
        break;
      case Operation::kFolderPackageVersion:
        write_text("base/docs/a.txt", kOld);
        insert_folder("item", "base", "docs", ".*", true);
        break;
      default:
        break;
    }
    write_text("src", kNew);
    write_text("base/docs/a.txt", kNew);
    take_output();
  }

  // Runs the operation in a child; `fault` ("write", ...) with the nth call failing, or none.
  int run_child(const char* fault, int nth) {
    std::vector<std::string> args{KARVELT_IO_FAULT_CHILD, dir().string()};
    switch (GetParam().operation) {
      case Operation::kNewItem:
      case Operation::kNewVersion:
        args.insert(args.end(), {"publish", "item", "src"});
        break;
      case Operation::kNewFolderPackage:
      case Operation::kFolderPackageVersion:
        args.insert(args.end(), {"folder", "item", "base", "docs"});
        break;
      case Operation::kKeyFile:
        args.insert(args.end(), {"keyfile", "secret_key", kNew});
        break;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("LD_PRELOAD", KARVELT_IO_FAULT_SHIM, 1);
      // The shim comes before the ASan runtime in the library list; ASan works with that.
      ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      ::setenv("KARVELT_FAULT_CALL", fault, 1);
      ::setenv("KARVELT_FAULT_NTH", std::to_string(nth).c_str(), 1);
      ::setenv("KARVELT_FAULT_ERRNO", std::to_string(nth % 2 == 1 ? EIO : ENOSPC).c_str(), 1);
      ::setenv("KARVELT_FAULT_PATH", dir().c_str(), 1);
      ::setenv("KARVELT_FAULT_REPORT", report_.c_str(), 1);
      if (std::freopen(log_.c_str(), "w", stdout) == nullptr) ::_exit(4);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(5);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string state() {
    if (GetParam().operation == Operation::kKeyFile) {
      const std::string text = read_text("secret_key");
      return text == kOld ? "old" : text == kNew ? "new" : "broken";
    }
    return published_state(folder());
  }

  std::string before() const {
    const Operation op = GetParam().operation;
    return op == Operation::kNewItem || op == Operation::kNewFolderPackage ? "none" : "old";
  }

  // Fails the 1st, 2nd, ... matching call until the operation makes fewer such calls.
  void fail_each(const char* fault) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(fault) + " #" + std::to_string(nth));
      prepare();
      std::filesystem::remove(report_);
      const int status = run_child(fault, nth);
      const std::string injected = read_text(report_);
      if (injected.empty()) {
        std::cout << fault << ": " << nth - 1 << " calls failed in turn\n";
        EXPECT_EQ(status, 0) << read_text(log_);
        EXPECT_EQ(state(), "new");
        return;
      }
      // The engine ignores a failed flush of the database's folder (some file systems cannot
      // flush a folder); that one alone may go unreported.
      const bool ignorable = GetParam().operation != Operation::kKeyFile &&
                             std::string(fault) == "dirsync" &&
                             injected == "injected " + dir().string() + "\n";
      if (!ignorable) {
        EXPECT_EQ(status, 1) << "no error reached the caller: " << injected;
      }
      const std::string after = state();
      if (after == before()) {
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "left by a failed operation";
      }
      if (GetParam().operation != Operation::kKeyFile) finish_interrupted_insertion("item");
      const std::string recovered = state();
      EXPECT_TRUE(recovered == before() || recovered == "new") << recovered;
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
      EXPECT_EQ(store::query_one("PRAGMA integrity_check"), store::Value{"ok"});
      // The next run, with no fault, publishes.
      EXPECT_EQ(run_child("none", 0), 0) << read_text(log_);
      EXPECT_EQ(state(), "new");
      if (HasFailure()) return;
    }
  }

  std::string report_;
  std::string log_;
};

TEST_P(IoFaultTest, EachWriteFailsInTurn) { fail_each("write"); }
TEST_P(IoFaultTest, EachFileFlushFailsInTurn) { fail_each("flush"); }
TEST_P(IoFaultTest, EachRenameFailsInTurn) { fail_each("rename"); }
TEST_P(IoFaultTest, EachFolderFlushFailsInTurn) { fail_each("dirsync"); }

INSTANTIATE_TEST_SUITE_P(Operations, IoFaultTest,
                         ::testing::Values(Case{"NewItem", Operation::kNewItem},
                                           Case{"NewVersion", Operation::kNewVersion},
                                           Case{"NewFolderPackage", Operation::kNewFolderPackage},
                                           Case{"FolderPackageVersion",
                                                Operation::kFolderPackageVersion},
                                           Case{"KeyFile", Operation::kKeyFile}),
                         [](const auto& test) { return std::string(test.param.name); });

// A real file system that runs full: a 512 KB memory file system mounted for the test (root
// only; skipped otherwise).
class FullDiskTest : public testing::NodeDirTest {
 protected:
  void SetUp() override {
    NodeDirTest::SetUp();
    mount_ = dir() / "full";
    std::filesystem::create_directory(mount_);
    if (::mount("karvelt-full", mount_.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                   << "); the full-disk run needs root";
    }
    mounted_ = true;
    std::filesystem::current_path(mount_);
    store::set_module_path(mount_);
  }
  void TearDown() override {
    std::filesystem::current_path(dir());
    store::set_module_path(dir());
    if (mounted_) ::umount(mount_.c_str());
    NodeDirTest::TearDown();
  }

  // Publishing `content` fails; the old version, its row and the folder stay as they were.
  void expect_refused(const std::string& content) {
    const auto row = item_row("item");
    write_text("/dev/shm/karvelt-full-src", content);
    EXPECT_THROW(insert_our_data("item", "", "/dev/shm/karvelt-full-src"), std::exception);
    std::filesystem::remove("/dev/shm/karvelt-full-src");
    finish_interrupted_insertion("item");
    EXPECT_EQ(item_row("item")->data_version, row->data_version);
    EXPECT_EQ(item_data("item"), kOld);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(store::query_one("PRAGMA integrity_check"), store::Value{"ok"});
  }

  std::filesystem::path mount_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, PublishingOnAFullFileSystemFailsAndKeepsTheOldVersion) {
  store::create_software_database();
  write_text("src", kOld);
  ASSERT_TRUE(insert_our_data("item", "", "src"));
  std::filesystem::remove("src");
  // Larger than the file system: the item's new bytes do not fit.
  expect_refused(std::string(1 << 20, 'x'));
  // Not one more block free: even reserving counter values cannot be written.
  {
    std::ofstream filler("filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  expect_refused(kNew);
  // Room again: the next run publishes.
  std::filesystem::remove("filler");
  write_text("src", kNew);
  EXPECT_TRUE(insert_our_data("item", "", "src"));
  EXPECT_EQ(item_data("item"), kNew);
}

}  // namespace
}  // namespace karvelt::publish
