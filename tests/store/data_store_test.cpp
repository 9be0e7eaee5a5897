#include "karvelt/store/data_store.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvelt/store/locator.h"
#include "tests/support/node_dir.h"

namespace karvelt::store {
namespace {

class DataStoreTest : public testing::NodeDirTest {};

// The item files live under the module directory whatever the working directory is; the
// storage accounting names them relative to the working directory.
TEST_F(DataStoreTest, ItemFilesLiveUnderTheModuleDirectory) {
  const std::filesystem::path node = dir() / "node";
  set_module_path(node);
  const ItemFiles files("album");
  EXPECT_EQ(files.folder(), node / "data" / "local");
  EXPECT_EQ(files.item_file(), node / "data/local/album.aes");
  EXPECT_EQ(files.lock_file(), node / "data/local/album.aes.lock");
  EXPECT_EQ(files.temporary_file(4096), node / "data/local/album.aes.4096.tmp");
  // A reception of a peer's copy names its temporary alike, with the version for the number:
  // peers' folders and what killed receptions left there hold such names.
  EXPECT_EQ(ItemFiles("data/1", "album").reception_file(3), "data/1/album.aes.3.tmp");
  EXPECT_EQ(working_item_file("album"), "data/local/album.aes");
}

// A name read back from a database is not checked before it names a file: a leading "/" must
// not lead out of the data store.
TEST_F(DataStoreTest, ANameStartingWithASlashStaysInTheFolder) {
  const ItemFiles files("/etc/passwd");
  EXPECT_EQ(files.item_file(), data_store_folder() / "etc/passwd.aes");
}

TEST(WindowsItemNameTest, RefusesWhatWindowsCannotKeepInAFileName) {
  const std::optional<std::string> fine;
  const std::string forbidden = "Windows forbids one of its characters in file names";
  const std::string trailing = "Windows drops a space or dot at the end of a file name";
  const std::string device = "it is the name of a Windows device";
  const struct {
    std::string_view name;
    std::optional<std::string> why;
  } cases[] = {
      {"album", fine},          {"photos 2024.v2", fine}, {"CONSOLE", fine},
      {"COM0", fine},           {"LPT10", fine},          {"nul-points", fine},
      {"a:b", forbidden},       {"what?", forbidden},     {"x\ty", forbidden},
      {"pipe|name", forbidden}, {"quote\"d", forbidden},  {"tab\there", forbidden},
      {"trailing.", trailing},  {"trailing ", trailing},  {"CON", device},
      {"nul", device},          {"Aux.txt", device},      {"com7", device},
      {"LPT1.tar", device},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_item_name_problem(c.name), c.why) << c.name;
  }
}

TEST(TemporaryFileNameTest, ParsesNameAndNumber) {
  struct Case {
    std::string_view file_name;
    std::optional<std::string> name;  // nullopt: not of the temporary form at all
    std::optional<std::int64_t> number;
  };
  const Case cases[] = {
      {"album.aes.0.tmp", "album", 0},
      {"album.aes.4096.tmp", "album", 4096},
      {"a.aes.b.aes.7.tmp", "a.aes.b", 7},  // the name may hold ".aes." itself
      {"big.aes.9223372036854775807.tmp", "big", INT64_MAX},
      {"big.aes.9223372036854775808.tmp", "big", std::nullopt},   // past a 64-bit number
      {"big.aes.00000000000000000001.tmp", "big", std::nullopt},  // 20 digits
      {"x.aes.abc.tmp", "x", std::nullopt},
      {"x.aes.-1.tmp", "x", std::nullopt},
      {"x.aes..tmp", "x", std::nullopt},
      {"x.aes.tmp", "x", std::nullopt},  // ".aes." and ".tmp" share their dot
      {"album.aes", std::nullopt, std::nullopt},
      {"album.aes.lock", std::nullopt, std::nullopt},
      {"album.tmp", std::nullopt, std::nullopt},
      {".album.aes.tmp-12-0", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const auto parsed = parse_temporary_file_name(c.file_name);
    ASSERT_EQ(parsed.has_value(), c.name.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->name, *c.name);
    EXPECT_EQ(parsed->number, c.number);
  }
}

// Recovery removes every temporary of its own name and nothing of another name's.
TEST(TemporaryFileNameTest, TemporariesBelongToTheirNameOnly) {
  const ItemFiles files("/store", "a");
  EXPECT_EQ(files.temporary_start("a.aes.5.tmp"), 5);
  EXPECT_EQ(files.temporary_start(files.temporary_file(12).filename().string()), 12);
  EXPECT_EQ(files.temporary_start("ab.aes.5.tmp"), std::nullopt);
  EXPECT_EQ(files.temporary_start("a.aes.b.aes.5.tmp"), std::nullopt);
  EXPECT_EQ(files.temporary_start("b.aes.5.tmp"), std::nullopt);
  EXPECT_EQ(files.temporary_start("a.aes.x.tmp"), std::nullopt);
  EXPECT_EQ(files.reception_version(files.reception_file(3).filename().string()), 3);
  EXPECT_EQ(files.reception_version("b.aes.3.tmp"), std::nullopt);
}

}  // namespace
}  // namespace karvelt::store
