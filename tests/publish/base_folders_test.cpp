// The working directory and the module directory apart: sources and base folders are read from
// the working directory, the node database and item files live in the module directory, and
// nothing lands in the other one.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "tests/publish/item_reader.h"
#include "tests/support/node_dir.h"

namespace karvelt::publish {
namespace {

using testing::item_data;
using testing::write_text;

std::set<std::string> files_under(const std::filesystem::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      found.insert(std::filesystem::relative(entry.path(), folder).generic_string());
    }
  }
  return found;
}

using BaseFoldersTest = testing::NodeDirTest;

TEST_F(BaseFoldersTest, SourcesComeFromTheWorkingDirectoryAndItemsGoToTheModuleDirectory) {
  const std::filesystem::path module = dir() / "module";
  const std::filesystem::path work = dir() / "work";
  std::filesystem::create_directories(module);
  std::filesystem::create_directories(work / "base" / "docs");
  store::set_module_path(module);
  std::filesystem::current_path(work);
  store::create_software_database();
  store::set_rsa_hex_keys("prv", "own-key");
  write_text("src", "file data");
  write_text("base/docs/a.txt", "folder data");

  EXPECT_TRUE(insert_our_data("file", "", "src"));
  insert_folder("folder", "base", "docs", ".*", true);

  EXPECT_EQ(item_data("file"), "file data");
  EXPECT_EQ(files_under(work), (std::set<std::string>{"base/docs/a.txt", "src"}));
  const std::set<std::string> stored = files_under(module);
  for (const char* name : {"karvelt.db", "data/local/file.aes", "data/local/folder.aes"}) {
    EXPECT_EQ(stored.count(name), 1U) << name;
  }
}

}  // namespace
}  // namespace karvelt::publish
