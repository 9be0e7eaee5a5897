#include "karvelt/publish/folder_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvelt/crypto/digest.h"
#include "karvelt/folder_archive/scratch_archive_internal.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/console.h"
#include "karvelt/util/error.h"
#include "karvelt/util/files.h"
#include "karvelt/util/helpers.h"
#include "karvelt/util/hex_internal.h"
#include "tests/publish/item_reader.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/node_dir.h"

namespace karvelt::publish {
namespace {

using testing::item_data;
using testing::item_row;
using testing::read_text;
using testing::write_text;

struct Member {
  std::string name;
  char type;  // '0' file, '1' hard link, '2' symbolic link, '5' folder, '6' pipe
  std::string link;
  std::string content;
  bool operator==(const Member&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Member& m) {
  return os << m.type << ':' << m.name << "->" << m.link << '[' << m.content << ']';
}

// The members of a published folder package, read back with libarchive.
std::vector<Member> members(const std::string& item) {
  const std::string tar_gz = item_data(item);
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_gnutar(a);
  EXPECT_EQ(archive_read_open_memory(a, tar_gz.data(), tar_gz.size()), ARCHIVE_OK);
  std::vector<Member> out;
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    Member m{archive_entry_pathname(e), '0', "", ""};
    if (archive_entry_hardlink(e) != nullptr) {
      m.type = '1';
      m.link = archive_entry_hardlink(e);
    } else if (archive_entry_filetype(e) == AE_IFLNK) {
      m.type = '2';
      m.link = archive_entry_symlink(e);
    } else if (archive_entry_filetype(e) == AE_IFDIR) {
      m.type = '5';
    } else if (archive_entry_filetype(e) == AE_IFIFO) {
      m.type = '6';
    }
    std::string content(static_cast<std::size_t>(archive_entry_size(e)), '\0');
    if (!content.empty()) archive_read_data(a, content.data(), content.size());
    m.content = content;
    out.push_back(m);
  }
  archive_read_free(a);
  return out;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class FolderPackageTest : public testing::FreshNodeDatabaseTest {
 protected:
  // The node's scratch folder, as the "Folder:" line of a package names it.
  std::string scratch() const { return (dir() / "packing").generic_string(); }

  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    store::set_rsa_hex_keys("prv", "own-key");
    std::filesystem::create_directories("base/docs/sub");
    write_text("base/docs/a.txt", "alpha");
    write_text("base/docs/sub/b.log", "beta");
    take_output();
  }
};

TEST_F(FolderPackageTest, PublishesSelectedFilesUnderTheNamesAsWalked) {
  insert_folder("pkg", "base", "docs", "");
  EXPECT_EQ(take_lines(), (std::vector<std::string>{
                              "Insert folder: docs", "# ADD: docs/a.txt", "# ADD: docs/sub/b.log",
                              "Insert new/update data:", "Name: pkg", "Folder: " + scratch(),
                              "File: pkg.tar.gz", "Write the new data"}));
  EXPECT_EQ(members("pkg"), (std::vector<Member>{{"docs/a.txt", '0', "", "alpha"},
                                                 {"docs/sub/b.log", '0', "", "beta"}}));
  const auto row = item_row("pkg");
  EXPECT_EQ(row->originalfilename, "pkg.tar.gz");
  EXPECT_EQ(row->pubkey, "own-key");
  EXPECT_EQ(names_in("base"), std::set<std::string>{"docs"});
  EXPECT_EQ(names_in("packing"), std::set<std::string>());
  // The gzip header: file name "pkg.tar", best compression, operating system unknown.
  const std::string header = item_data("pkg").substr(0, 18);
  EXPECT_EQ(header.substr(0, 4), "\x1f\x8b\x08\x08");
  EXPECT_EQ(header.substr(8, 10), std::string("\x02\xffpkg.tar\0", 10));
  EXPECT_EQ(item_data("pkg").size() > 0, true);
  EXPECT_EQ(util::gunzip(as_bytes(item_data("pkg"))).size() % 10240, 0u);
}

TEST_F(FolderPackageTest, MemberNamesKeepThePrefixTheCallerGave) {
  insert_folder("dot", "base", "./docs", "a\\.txt$", true);
  EXPECT_EQ(take_lines()[0], "Insert new/update data:");  // silent: only insertion lines
  EXPECT_EQ(members("dot"), (std::vector<Member>{{"./docs/a.txt", '0', "", "alpha"}}));
  const std::string absolute = (dir() / "base/docs").string();
  insert_folder("abs", "base", absolute, "b\\.log");
  EXPECT_EQ(members("abs"),
            (std::vector<Member>{
                {std::filesystem::path(absolute).relative_path().generic_string() + "/sub/b.log",
                 '0', "", "beta"}}));
}

TEST_F(FolderPackageTest, ExpressionIsASearchAndSkippedFilesAreListed) {
  insert_folder("sel", "base", "docs", "^docs/a");
  const auto lines = take_lines();
  EXPECT_EQ(lines[1], "# ADD: docs/a.txt");
  EXPECT_EQ(lines[2], "# SKIP: docs/sub/b.log");
  insert_folder("all", "base", "docs", "docs");  // the folder's own name selects everything
  EXPECT_EQ(members("all").size(), 2u);
}

TEST_F(FolderPackageTest, LinksAreStoredNotFollowed) {
  if (!testing::symlinks_allowed()) GTEST_SKIP() << "symbolic links cannot be made here";
  std::filesystem::create_directories("outside/deep");
  write_text("outside/deep/secret", "not to be packed");
  std::filesystem::create_directory_symlink("../../outside", "base/docs/dirlink");
  std::filesystem::create_symlink("a.txt", "base/docs/filelink");
  std::filesystem::create_hard_link("base/docs/a.txt", "base/docs/sub/hard");
#ifndef _WIN32  // Windows has no FIFOs in its file system
  ASSERT_EQ(::mkfifo("base/docs/pipe", 0644), 0);
#endif
  insert_folder("links", "base", "docs", "");
  const auto got = members("links");
  // Listing order within a folder is the file system's; compare as sets per kind. The link to a
  // folder is stored as the link it is, and nothing is packed through it.
  std::vector<Member> want = {
      {"docs/a.txt", '0', "", "alpha"},    {"docs/dirlink", '2', "../../outside", ""},
      {"docs/filelink", '2', "a.txt", ""},
#ifndef _WIN32
      {"docs/pipe", '6', "", ""},
#endif
      {"docs/sub/b.log", '0', "", "beta"}, {"docs/sub/hard", '1', "docs/a.txt", ""},
  };
  auto sorted = got;
  std::sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) { return x.name < y.name; });
  EXPECT_EQ(sorted, want);
}

// An empty subfolder is an entry of its own, selected by its walked path as a file is, where the
// walk enters it; a folder with entries gets none, nor does the folder that was named.
TEST_F(FolderPackageTest, EmptySubfoldersAreStoredWhereTheWalkEntersThem) {
  std::filesystem::create_directories("base/docs/logs");
  std::filesystem::create_directories("base/docs/sub/none/deeper");
  insert_folder("empty", "base", "docs", "");
  const auto lines = take_lines();
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("# ADD: docs/sub/b.log"), at("# ADD: docs/sub/none/deeper"));
  EXPECT_LT(at("# ADD: docs/logs"), static_cast<std::ptrdiff_t>(lines.size()));
  auto got = members("empty");
  std::sort(got.begin(), got.end(), [](auto& x, auto& y) { return x.name < y.name; });
  EXPECT_EQ(got, (std::vector<Member>{{"docs/a.txt", '0', "", "alpha"},
                                      {"docs/logs/", '5', "", ""},
                                      {"docs/sub/b.log", '0', "", "beta"},
                                      {"docs/sub/none/deeper/", '5', "", ""}}));

  insert_folder("selected", "base", "docs", "a\\.txt|logs$");
  const auto selecting = take_lines();
  EXPECT_NE(std::find(selecting.begin(), selecting.end(), "# SKIP: docs/sub/none/deeper"),
            selecting.end());
  got = members("selected");
  std::sort(got.begin(), got.end(), [](auto& x, auto& y) { return x.name < y.name; });
  EXPECT_EQ(got,
            (std::vector<Member>{{"docs/a.txt", '0', "", "alpha"}, {"docs/logs/", '5', "", ""}}));
}

// Names are bytes: neither a UTF-8 name nor one in another encoding may lose a byte, whatever
// the locale of the process (a program that never sets one runs in "C").
TEST_F(FolderPackageTest, NamesAndLinkTargetsKeepTheirBytes) {
  if (!testing::symlinks_allowed()) GTEST_SKIP() << "symbolic links cannot be made here";
  std::filesystem::create_directory("names");
  const std::string latin1 = "l\xe9gacy";
  write_text("names/caf\xc3\xa9.txt", "utf-8");
  write_text("names/" + latin1, "latin-1");
  std::filesystem::create_symlink("caf\xc3\xa9.txt", "names/to_caf\xc3\xa9");
  insert_folder("names", ".", "names", "");
  auto got = members("names");
  std::sort(got.begin(), got.end(), [](auto& x, auto& y) { return x.name < y.name; });
  EXPECT_EQ(got, (std::vector<Member>{{"names/caf\xc3\xa9.txt", '0', "", "utf-8"},
                                      {"names/" + latin1, '0', "", "latin-1"},
                                      {"names/to_caf\xc3\xa9", '2', "caf\xc3\xa9.txt", ""}}));
}

// Packing the node folder itself walks through the scratch folder.
TEST_F(FolderPackageTest, ArchiveMetByItsOwnWalkIsListedButNotPacked) {
  insert_folder("self", ".", ".", "");
  const auto lines = take_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "# ADD: ./packing/self.tar.gz"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "# ADD: ./packing/.self.tar.gz.packing"),
            lines.end());
  const auto packed = members("self");
  EXPECT_NE(std::find(packed.begin(), packed.end(), Member{"./base/docs/a.txt", '0', "", "alpha"}),
            packed.end());
  for (const auto& m : packed) EXPECT_FALSE(m.name.starts_with("./packing/")) << m.name;
}

TEST_F(FolderPackageTest, RepackingUnchangedFilesWritesNoVersion) {
  insert_folder("same", "base", "docs", "");
  take_output();
  insert_folder("same", "base", "docs", "");
  EXPECT_EQ(take_lines().back(),
            "Skip updating [same] as the data is exactly the same as the existing version");
  EXPECT_EQ(item_row("same")->data_version, 1);
  EXPECT_EQ(names_in("base"), std::set<std::string>{"docs"});
  write_text("base/docs/a.txt", "alphA");
  insert_folder("same", "base", "docs", "");
  EXPECT_EQ(take_lines().back(), "Update the data");
}

#ifndef _WIN32
// POSIX only: owner, modes and the times of links are pinned with POSIX calls, and pinning the
// owner needs root.
// Packing gives the same bytes for the same files, so a republished folder writes no new
// version: the package of a fixed tree (gzip time blanked) must keep its SHA-256 for good.
TEST_F(FolderPackageTest, FixedTreeAlwaysPacksToTheSameBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "the fixture's owner is pinned to root";
  // At most one non-folder entry and one subfolder per folder, so that the walk's order does not
  // depend on the file system's listing order.
  std::filesystem::create_directories("base/fixed/sub/deep");
  write_text("base/fixed/a.txt", "alpha\n");
  ASSERT_EQ(::chmod("base/fixed/a.txt", 0640), 0);
  std::filesystem::create_symlink("../a.txt", "base/fixed/sub/to_a");
  std::filesystem::create_hard_link("base/fixed/a.txt", "base/fixed/sub/deep/hard");
  std::vector<std::filesystem::path> entries = {"base/fixed"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator("base/fixed")) {
    entries.push_back(entry.path());
  }
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  for (const auto& entry : entries) {
    if (std::filesystem::is_directory(std::filesystem::symlink_status(entry))) {
      ASSERT_EQ(::chmod(entry.c_str(), 0750), 0);
    }
    ASSERT_EQ(::lchown(entry.c_str(), 0, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  insert_folder("fixed", "base", "fixed", "", true);
  std::string package = item_data("fixed");
  package.replace(4, 4, 4, '\0');
  crypto::Sha256 hash;
  hash.update(as_bytes(package));
  EXPECT_EQ(util::to_hex(hash.finish()),
            "9af22339c3b27c75e1793678887fa5d62a7cffb8be65eb75b8490f7592965d6d");
}
#endif

// The answer of a folder's publication, one case per way it can end; progress covers the
// archive's encryption.
TEST_F(FolderPackageTest, PublishFolderAnswersWhatItsLinesSay) {
  std::uint64_t last_done = 0;
  std::uint64_t last_total = 0;
  const ProgressCallback record = [&](std::uint64_t done, std::uint64_t total) {
    last_done = done;
    last_total = total;
  };
  EXPECT_EQ(publish_folder("pkg", "base", "docs", "", true, record), PublishResult::kPublished);
  EXPECT_GT(last_total, 0u);
  EXPECT_EQ(last_done, last_total);
  EXPECT_EQ(publish_folder("pkg", "base", "docs", "", true), PublishResult::kUnchanged);
  EXPECT_EQ(publish_folder("a/b", "base", "docs", "", true), PublishResult::kRefused);
}

// Each entry packed is reported with its data's size, also without the "# ADD:" lines; a throw
// from the report stops the publication and leaves neither a version nor a scratch archive.
TEST_F(FolderPackageTest, EachPackedEntryIsReportedAndAReportMayStopThePublication) {
  std::filesystem::create_directory("base/docs/empty");
  std::vector<std::pair<std::string, std::uint64_t>> reported;
  const EntryCallback record = [&reported](std::string_view path, std::uint64_t size) {
    reported.emplace_back(path, size);
  };
  EXPECT_EQ(publish_folder("pkg", "base", "docs", "", true, {}, record), PublishResult::kPublished);
  const std::vector<std::pair<std::string, std::uint64_t>> want = {
      {"docs/a.txt", 5}, {"docs/sub/b.log", 4}, {"docs/empty", 0}};
  EXPECT_EQ(std::set(reported.begin(), reported.end()), std::set(want.begin(), want.end()));
  EXPECT_EQ(reported.size(), want.size());

  write_text("base/docs/a.txt", "alpha, changed");
  struct Stop {};
  const EntryCallback stop = [](std::string_view, std::uint64_t) { throw Stop{}; };
  EXPECT_THROW(publish_folder("pkg", "base", "docs", "", true, {}, stop), Stop);
  EXPECT_EQ(item_row("pkg")->data_version, 1);
  EXPECT_EQ(members("pkg").front().content, "alpha");
  EXPECT_EQ(names_in("packing"), std::set<std::string>());
}

TEST_F(FolderPackageTest, EmptyOrMissingFolderPublishesAnArchiveWithoutMembers) {
  std::filesystem::create_directory("base/empty");
  insert_folder("empty", "base", "empty", "[");  // no file, so the expression is never tested
  EXPECT_TRUE(members("empty").empty());
  insert_folder("missing", "base", "nowhere", "");
  EXPECT_TRUE(members("missing").empty());
}

TEST_F(FolderPackageTest, InvalidExpressionFailsAndLeavesNothing) {
  EXPECT_THROW(insert_folder("bad", "base", "docs", "(unclosed"), RegexError);
  EXPECT_EQ(names_in("base"), std::set<std::string>{"docs"});
  EXPECT_EQ(names_in("packing"), std::set<std::string>());
  EXPECT_FALSE(data_exists("bad"));
}

// Files of the package's names beside the source, even what an older packer left there, are the
// user's: they stay as they are and never stand in the way.
TEST_F(FolderPackageTest, FilesOfThePackagesNameBesideTheSourceAreLeftAlone) {
  write_text("base/keep.tar.gz", "precious");
  write_text("base/.keep.tar.gz.packing", std::string(32, 'c'));
  insert_folder("keep", "base", "docs", "", true);
  EXPECT_EQ(take_lines().back(), "Write the new data");
  EXPECT_EQ(members("keep").size(), 2u);
  EXPECT_EQ(read_text("base/keep.tar.gz"), "precious");
  EXPECT_EQ(read_text("base/.keep.tar.gz.packing"), std::string(32, 'c'));
}

#ifndef _WIN32
// POSIX only, as are the two cases that use it: the token goes with the archive as a file mark,
// which Windows files do not carry.
// What a packer killed while writing `name` leaves in the scratch folder: its unlocked marker
// (unless `token` is nullopt) holding
// `token`, and, unless `archive` is nullopt, the archive with that content carrying `mark` in its
// attribute (none when nullopt).
void leave_killed_packing(const std::string& name, const std::optional<std::string>& token,
                          const std::optional<std::string>& archive,
                          const std::optional<std::string>& mark) {
  std::filesystem::create_directories("packing");
  if (token) write_text("packing/." + name + ".tar.gz.packing", *token);
  if (!archive) return;
  const std::filesystem::path file = "packing/" + name + ".tar.gz";
  const util::FileDescriptor fd = util::create_owner_only(file);
  if (mark) {
    ASSERT_TRUE(
        util::set_user_attribute(fd, file, folder_archive::internal::kPackingAttribute, *mark));
  }
  util::write_all(fd, *archive, file);
}
#endif

#ifndef _WIN32
// POSIX only: Windows has no umask, and keeps an ACL in place of a mode.
// Notes, at every line the library prints, the permission bits of the scratch files in a folder
// (archive, marker and their temporaries): installed as the console while a folder is packed.
class ScratchModeWatch : public std::streambuf {
 public:
  explicit ScratchModeWatch(std::filesystem::path folder) : folder_(std::move(folder)) {}

  int inspected() const { return inspected_; }
  // The scratch files seen readable or writable by group or others.
  const std::set<std::string>& exposed() const { return exposed_; }

 protected:
  int overflow(int c) override {
    if (c == '\n') inspect();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    if (std::string_view(text, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) {
      inspect();
    }
    return n;
  }

 private:
  void inspect() {
    std::error_code not_yet;  // the folder is made once the packing starts
    for (const auto& entry : std::filesystem::directory_iterator(folder_, not_yet)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tar.gz") == std::string::npos) continue;
      struct stat info {};
      if (::lstat(entry.path().c_str(), &info) != 0) continue;  // gone meanwhile
      ++inspected_;
      if ((info.st_mode & 077) != 0) exposed_.insert(name);
    }
  }

  std::filesystem::path folder_;
  int inspected_ = 0;
  std::set<std::string> exposed_;
};

// The archive holds the folder's files before they are encrypted: nobody but the owner may ever
// read it, whatever the umask.
TEST_F(FolderPackageTest, ScratchArchiveAndMarkerAreOwnerOnlyFromTheStart) {
  ScratchModeWatch watch("packing");
  std::ostream watching(&watch);
  std::ostream& captured = util::console();
  util::set_console(&watching);
  const mode_t previous = ::umask(0);
  insert_folder("open", "base", "docs", "");
  ::umask(previous);
  util::set_console(&captured);
  EXPECT_GE(watch.inspected(), 2 * 6);  // both files at each of six lines or more
  EXPECT_EQ(watch.exposed(), std::set<std::string>());
  EXPECT_TRUE(data_exists("open"));
  struct stat folder {};
  ASSERT_EQ(::stat("packing", &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}
#endif

#ifndef _WIN32
// POSIX only: the marker's token is a file mark (see leave_killed_packing).
// Every file of the scratch folder is a packer's: what killed packers left, marked or not, is
// named until the next packaging of any name removes it.
TEST_F(FolderPackageTest, WhatKilledPackingsLeftIsNamedUntilTheNextPackagingRemovesIt) {
  const std::string token(32, 'c');
  leave_killed_packing("marked", token, "half an archive", token);
  leave_killed_packing("unmarked", token, "half an archive", std::nullopt);
  leave_killed_packing("alone", std::nullopt, "half an archive", std::nullopt);
  leave_killed_packing("empty", token, std::nullopt, std::nullopt);
  const std::string temporary = ".lost.tar.gz.tmp-2147483600-0123456789abcdef";
  write_text("packing/" + temporary, "half an archive");
  EXPECT_EQ(interrupted_packings(),
            (std::vector<std::string>{"packing/.empty.tar.gz.packing", "packing/marked.tar.gz",
                                      "packing/.marked.tar.gz.packing", "packing/unmarked.tar.gz",
                                      "packing/.unmarked.tar.gz.packing", "packing/alone.tar.gz",
                                      "packing/" + temporary}));
  insert_folder("fresh", "base", "docs", "", true);
  EXPECT_TRUE(data_exists("fresh"));
  EXPECT_EQ(names_in("packing"), std::set<std::string>());
  EXPECT_EQ(interrupted_packings(), std::vector<std::string>());
}

// While the packer runs (its marker locked), its files are neither named nor removed, and the
// name stays refused.
TEST_F(FolderPackageTest, ArchiveOfARunningPackerIsNeverTakenOver) {
  leave_killed_packing("busy", std::string(32, 'c'), "being written", std::string(32, 'c'));
  const util::FileDescriptor running = util::lock_exclusive("packing/.busy.tar.gz.packing");
  EXPECT_EQ(interrupted_packings(), std::vector<std::string>());
  insert_folder("busy", "base", "docs", "", true);
  EXPECT_EQ(take_lines().back(),
            "#Error: will not overwrite existing file " + scratch() + "/busy.tar.gz");
  insert_folder("other", "base", "docs", "", true);
  EXPECT_EQ(read_text("packing/busy.tar.gz"), "being written");
  EXPECT_FALSE(data_exists("busy"));
  EXPECT_TRUE(data_exists("other"));
}
#endif

TEST_F(FolderPackageTest, RefusedNameOrMissingBaseCreatesNothing) {
  insert_folder("a/b", "base", "docs", "");
  EXPECT_EQ(take_lines().back(),
            "#Error: cannot use the data name [a/b] (it holds \"/\", \"\\\" or a NUL character)");
  EXPECT_THROW(insert_folder("x", "nobase", "docs", ""), std::filesystem::filesystem_error);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"Insert folder: docs"});
  EXPECT_FALSE(std::filesystem::exists("data/local"));
}

TEST_F(FolderPackageTest, WorkingDirectoryIsNeverChanged) {
  const auto before = std::filesystem::current_path();
  insert_folder("cwd", "base", "docs", "");
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(FolderPackageTest, CwdScopeRestoresOnExitAndOnFailure) {
  const auto before = std::filesystem::current_path();
  {
    const cwd scope("base/docs");
    EXPECT_EQ(std::filesystem::current_path(), before / "base/docs");
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
  try {
    const cwd scope("base");
    throw std::runtime_error("passing through");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_THROW(cwd("nowhere"), std::filesystem::filesystem_error);
  EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace karvelt::publish
