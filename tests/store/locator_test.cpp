#include "karvelt/store/locator.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "karvelt/util/executable_path.h"
#include "tests/support/node_dir.h"

namespace karvelt::store {
namespace {

class LocatorTest : public testing::NodeDirTest {};

TEST_F(LocatorTest, DefaultModulePathIsTheExecutablesDirectory) {
  set_module_path({});
  EXPECT_EQ(module_path(), util::executable_path().parent_path().generic_string());
}

TEST_F(LocatorTest, CreatePathJoinsUnderTheModuleDirectory) {
  struct Case {
    std::string_view local_path;
    std::string want;
  };
  const std::string base = dir().generic_string();
  const Case cases[] = {
      {"data/local/", base + "/data/local/"},
      {"karvelt.db", base + "/karvelt.db"},
      {"trans\\a_tr.atf", base + "/trans/a_tr.atf"},
#ifndef _WIN32
      // On Windows a path from the root keeps the module directory's drive.
      {"/var/other.db", "/var/other.db"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local_path);
    EXPECT_EQ(create_path(c.local_path), c.want);
  }
}

// The module directory set on one thread while others read it: each read gives the old
// directory or the new one, never a mix of the two or freed memory.
TEST_F(LocatorTest, ModulePathSetWhileOtherThreadsReadIsNeverTorn) {
  const std::filesystem::path first = dir() / std::string(40, 'a');
  const std::filesystem::path second = dir() / std::string(90, 'b');
  set_module_path(first);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string path = module_path();
        if (path != first.generic_string() && path != second.generic_string()) ++torn;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) set_module_path(i % 2 == 0 ? second : first);
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

#ifndef _WIN32
// POSIX only: a backslash is an ordinary character of a folder name there, and a node folder
// named so must not have its data store looked up in another folder.
TEST_F(LocatorTest, CreatePathKeepsBackslashesOfTheModuleDirectory) {
  const std::filesystem::path node = dir() / "node\\one";
  set_module_path(node);
  EXPECT_EQ(create_path("data\\local/x.aes"), node.string() + "/data/local/x.aes");
}
#endif

}  // namespace
}  // namespace karvelt::store
