#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "karvelt/folder_archive/folder_unpack_internal.h"
#include "karvelt/folder_archive/tar_writer_internal.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/error.h"
#include "karvelt/util/files.h"
#include "karvelt/util/gzip_sink_internal.h"
#include "karvelt/util/helpers.h"
#include "tests/support/node_dir.h"

namespace karvelt::folder_archive::internal {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Hands out the archive in pieces of `piece` bytes and remembers how far it was read.
class PieceSource final : public util::ByteSource {
 public:
  PieceSource(const Bytes& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::span<const std::uint8_t> next() override {
    const std::size_t size = std::min(piece_, bytes_.size() - handed_out_);
    const std::span<const std::uint8_t> chunk(bytes_.data() + handed_out_, size);
    handed_out_ += size;
    return chunk;
  }
  std::size_t handed_out() const { return handed_out_; }

 private:
  const Bytes& bytes_;
  std::size_t piece_;
  std::size_t handed_out_ = 0;
};

UnpackReport unpack(const Bytes& package, const fs::path& dir, bool force = false,
                    const std::function<void()>& before_moves = {}) {
  PieceSource source(package, 4096);
  return unpack_folder_package(source, dir, force, before_moves);
}

// The message of the ArchiveError that `call` throws, or "" when it throws none.
template <typename Call>
std::string archive_error(Call call) {
  try {
    call();
  } catch (const ArchiveError& error) {
    return error.what();
  }
  return "";
}

// The folder package of every non-folder entry under `root`, named "<root's name>/...", made
// by the packer of published folders.
Bytes pack_tree(const fs::path& root) {
  util::BytesSink out;
  util::GzipSink gzip(out, util::GzipHeader{});
  TarWriter tar(gzip, util::FileIdentity{});
  std::vector<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory() || entry.is_symlink()) entries.push_back(entry.path());
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    tar.add(entry, (root.filename() / entry.lexically_relative(root)).string());
  }
  tar.close();
  gzip.finish();
  return out.bytes();
}

struct Crafted {
  Crafted(std::string path_, unsigned type_ = AE_IFREG, unsigned mode_ = 0644,
          std::string link_ = "", bool hard_ = false, std::string data_ = "x")
      : path(std::move(path_)),
        type(type_),
        mode(mode_),
        link(std::move(link_)),
        hard(hard_),
        data(std::move(data_)) {}
  std::string path;
  unsigned type;
  unsigned mode;
  std::string link;  // the target of a symbolic link, or of a hard link when `hard`
  bool hard;
  std::string data;
};

la_ssize_t collect(archive* /*writer*/, void* out, const void* buffer, size_t size) {
  auto* bytes = static_cast<Bytes*>(out);
  const auto* begin = static_cast<const std::uint8_t*>(buffer);
  bytes->insert(bytes->end(), begin, begin + size);
  return static_cast<la_ssize_t>(size);
}

// A gzip-compressed GNU tar archive holding exactly these entries, names unchecked.
Bytes craft(const std::vector<Crafted>& entries) {
  Bytes bytes;
  archive* writer = archive_write_new();
  archive_write_set_format_gnutar(writer);
  archive_write_add_filter_gzip(writer);
  EXPECT_EQ(archive_write_open(writer, &bytes, nullptr, collect, nullptr), ARCHIVE_OK);
  for (const Crafted& crafted : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, crafted.path.c_str());
    archive_entry_set_filetype(entry, crafted.type);
    archive_entry_set_perm(entry, crafted.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    if (crafted.hard) {
      archive_entry_set_hardlink(entry, crafted.link.c_str());
    } else if (crafted.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, crafted.link.c_str());
    } else if (crafted.type == AE_IFCHR || crafted.type == AE_IFBLK) {
      archive_entry_set_rdevmajor(entry, 1);  // /dev/mem
      archive_entry_set_rdevminor(entry, 1);
    }
    const bool with_data = crafted.type == AE_IFREG && !crafted.hard;
    archive_entry_set_size(entry, with_data ? static_cast<la_int64_t>(crafted.data.size()) : 0);
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << crafted.path;
    if (with_data) archive_write_data(writer, crafted.data.data(), crafted.data.size());
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
  return bytes;
}

// A package whose one entry has a valid header with an empty name field.
Bytes nameless_entry() {
  Bytes tar;
  archive* writer = archive_write_new();
  archive_write_set_format_gnutar(writer);
  EXPECT_EQ(archive_write_open(writer, &tar, nullptr, collect, nullptr), ARCHIVE_OK);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "x");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, 0);
  EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
  archive_entry_free(entry);
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
  // Name field at 0 (100 bytes), checksum at 148: six octal digits, NUL, space, summed over
  // the header with the checksum field read as spaces.
  std::fill(tar.begin(), tar.begin() + 100, 0);
  std::fill(tar.begin() + 148, tar.begin() + 156, ' ');
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += tar[i];
  std::snprintf(reinterpret_cast<char*>(tar.data()) + 148, 8, "%06o", sum);
  tar[155] = ' ';
  return util::gzip(tar);
}

#ifndef _WIN32
// Type, permission bits, contents or link target of every entry under `root` (links not
// followed), by relative path. Folders made for files' paths follow the umask, so `folders`
// says whether their bits count.
std::map<std::string, std::string> describe_tree(const fs::path& root, bool folder_modes = true) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
    std::string what;
    if (S_ISDIR(info.st_mode)) {
      what = "folder";
      if (folder_modes) what += " " + std::to_string(info.st_mode & 07777);
    } else if (S_ISLNK(info.st_mode)) {
      what = "link -> " + fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      what = "file " + std::to_string(info.st_mode & 07777) + " " + read_text(entry.path());
    } else {
      what = "other " + std::to_string(info.st_mode);
    }
    tree[entry.path().lexically_relative(root).string()] = what;
  }
  return tree;
}

// How a file of mode `mode` holding `content` is described.
std::string file_entry(unsigned mode, const std::string& content) {
  return "file " + std::to_string(mode) + " " + content;
}

// How a file the test itself writes is described: its mode follows the umask, which the suite
// also runs at 000.
std::string made_by_test(const std::string& content) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return "file " + std::to_string(0666 & ~mask) + " " + content;
}
#else
// Windows keeps no modes: what is described of an entry is its type, contents or link target.
std::map<std::string, std::string> describe_tree(const fs::path& root,
                                                 [[maybe_unused]] bool folder_modes = true) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::file_status status = fs::symlink_status(entry.path());
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link -> " + fs::read_symlink(entry.path()).generic_string();
    } else if (fs::is_directory(status)) {
      what = "folder";
    } else if (fs::is_regular_file(status)) {
      what = "file " + read_text(entry.path());
    } else {
      what = "other " + std::to_string(static_cast<int>(status.type()));
    }
    tree[entry.path().lexically_relative(root).generic_string()] = what;
  }
  return tree;
}

std::string file_entry(unsigned /*mode*/, const std::string& content) { return "file " + content; }

std::string made_by_test(const std::string& content) { return "file " + content; }
#endif

class FolderUnpackTest : public testing::NodeDirTest {
 protected:
  void SetUp() override {
    NodeDirTest::SetUp();
    // Whatever an entry aims at outside the unpack folder is here, watched for changes.
    fs::create_directories(outside());
    write_text(outside() / "victim", "outside");
    fs::create_directories(target());
    write_text(target() / "kept", "already there");
  }
  fs::path outside() const { return dir() / "outside"; }
  fs::path target() const { return dir() / "target"; }
  // Everything in the test's folder, the unpack folder and what lies beside it.
  std::map<std::string, std::string> everything() const { return describe_tree(dir()); }
};

TEST_F(FolderUnpackTest, PackedTreeIsRestoredIdentically) {
  if (!testing::symlinks_allowed()) GTEST_SKIP() << "symbolic links cannot be made here";
  const fs::path album = dir() / "album";
  fs::create_directories(album / "sub/deeper");
  write_text(album / "empty", "");
  write_text(album / "one", "1");
  write_text(album / "sub/run.sh", "#!/bin/sh\n");
  fs::permissions(album / "sub/run.sh", fs::perms(0750));
  write_text(album / "sub/read_only", "r");
  fs::permissions(album / "sub/read_only", fs::perms(0444));
  write_text(album / "sub/deeper/secret", pseudo_random_bytes(70000, 7));
  fs::permissions(album / "sub/deeper/secret", fs::perms(0600));
  write_text(album / "sub/deeper/large", pseudo_random_bytes((3U << 20) / 2, 8));
  fs::create_symlink("/etc/alternatives/cc", album / "sub/absolute");
  fs::create_symlink("../../x", album / "sub/outward");
  fs::create_symlink("../one", album / "sub/to_one");
  fs::create_hard_link(album / "one", album / "sub/hard_one");
  // The package keeps whole seconds.
  const auto modified =
      std::chrono::floor<std::chrono::seconds>(fs::last_write_time(album / "sub/deeper/secret"));
  const Bytes package = pack_tree(album);

  PieceSource source(package, 1000);
  const UnpackReport report = unpack_folder_package(source, target(), false);
  EXPECT_TRUE(report.skipped.empty());
  // The caller hashes what it is given, so the whole package must have been asked for.
  EXPECT_EQ(source.handed_out(), package.size());
  EXPECT_EQ(describe_tree(target() / "album", false), describe_tree(album, false));
  EXPECT_EQ(fs::hard_link_count(target() / "album/one"), 2U);
  EXPECT_EQ(fs::last_write_time(target() / "album/sub/deeper/secret"), modified);
  EXPECT_EQ(read_text(target() / "kept"), "already there");
}

TEST_F(FolderUnpackTest, EntriesAimedOutsideAreRefusedAndNothingChanges) {
  const std::string outward = outside().generic_string();
  std::vector<Crafted> chain = {{"l0", AE_IFLNK, 0777, "."}};
  for (int i = 1; i <= 8; ++i) {
    chain.push_back({"l" + std::to_string(i), AE_IFLNK, 0777, "l" + std::to_string(i - 1) + "/.."});
  }
  chain.push_back({"l8" + outward + "/evil"});
  std::string deep;
  for (int i = 0; i < 257; ++i) deep += "d/";
  deep += "f";
  const struct {
    std::vector<Crafted> entries;
    std::string refusal;
  } cases[] = {
      {{{"good"}, {"x", AE_IFLNK, 0777, outward}, {"x/evil"}},
       "\"x/evil\": its path runs through the symbolic link \"x\""},
      {chain, "\"l8" + outward + "/evil\": its path runs through the symbolic link \"l8\""},
      {{{"good"}, {"docs/../../evil"}}, "\"docs/../../evil\": its path leaves the folder"},
      {{{outward + "/evil"}}, "\"" + outward + "/evil\": its path leaves the folder"},
      {{{"good"}, {"h", AE_IFREG, 0644, outward + "/victim", true}},
       "\"h\": its target is not in the archive"},
      {{{"h", AE_IFREG, 0644, "not_here", true}}, "\"h\": its target is not in the archive"},
      {{{"x", AE_IFLNK, 0777, outward}, {"h", AE_IFREG, 0644, "x/victim", true}},
       "\"h\": its path runs through the symbolic link \"x\""},
      {{{"f"}, {"f/evil"}}, "\"f/evil\": its path runs through the file \"f\""},
      {{{deep}}, "\"" + deep + "\": its path is too deep"},
      {{{".karvelt-unpack.tmp-1-0/evil"}},
       "\".karvelt-unpack.tmp-1-0/evil\": its name is kept for unpacking"},
  };
  const auto before = everything();
  const bool links = testing::symlinks_allowed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    // Where no link can be made, the unpacker skips link entries: nothing is then aimed through
    // one.
    if (!links && std::any_of(c.entries.begin(), c.entries.end(),
                              [](const Crafted& entry) { return entry.type == AE_IFLNK; })) {
      continue;
    }
    EXPECT_EQ(archive_error([&] { unpack(craft(c.entries), target(), true); }),
              "refused archive entry " + c.refusal);
    EXPECT_EQ(everything(), before);
  }
}

// On Windows "\\" separates folders and ":" names a drive or a stream: either leads out.
TEST_F(FolderUnpackTest, WindowsSeparatorsAndDrivesAreRefusedThere) {
  if (!util::kWindowsPaths) GTEST_SKIP() << "ordinary name characters on POSIX systems";
  const auto before = everything();
  for (const std::string name : {"docs\\..\\..\\evil", "C:evil", "docs/a:stream", "\\evil"}) {
    SCOPED_TRACE(name);
    // libarchive itself turns the backslashes of a name into slashes on Windows.
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    EXPECT_EQ(archive_error([&] {
                unpack(craft({{"good"}, {name}}), target(), true);
              }),
              "refused archive entry \"" + shown + "\": its path leaves the folder");
    EXPECT_EQ(everything(), before);
  }
}

#ifndef _WIN32
// POSIX only: what it checks of every entry is its permission bits, set-id bits among them.
TEST_F(FolderUnpackTest, SpecialEntriesAreSkippedAndSetIdBitsDropped) {
  const Bytes package = craft({
      {"./docs/readme"},
      {"docs/caf\xC3\xA9"},
      {"docs/./pipe", AE_IFIFO},
      {"docs/mem", AE_IFCHR, 0660},
      {"docs/disk", AE_IFBLK, 0660},
      {"docs/setuid", AE_IFREG, 04755},
      {"docs/setgid", AE_IFREG, 02711},
      {"docs//sticky", AE_IFDIR, 01777},
      // The folder's bits come last, so its own entries can still be made inside it.
      {"docs/locked", AE_IFDIR, 0555},
      {"docs/locked/inside", AE_IFREG, 0640},
      {"to_inside", AE_IFLNK, 0777, "docs/locked/inside"},
      // A later entry of the same path replaces the earlier one, as tar does.
      {"twice", AE_IFREG, 0644, "", false, "first"},
      {"twice", AE_IFREG, 0600, "", false, "second"},
  });
  const UnpackReport report = unpack(package, target());
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{"skipped FIFO \"docs/./pipe\"", "skipped device \"docs/mem\"",
                                      "skipped device \"docs/disk\""}));
  auto tree = describe_tree(target());
  tree.erase("docs");  // made for its files' paths: its bits follow the umask
  const std::map<std::string, std::string> want = {
      {"kept", made_by_test("already there")},
      {"docs/readme", "file 420 x"},
      {"docs/setuid", "file 493 x"},
      {"docs/setgid", "file 457 x"},
      {"docs/sticky", "folder 511"},
      {"docs/locked", "folder 365"},
      {"docs/locked/inside", "file 416 x"},
      {"to_inside", "link -> docs/locked/inside"},
      {"twice", "file 384 second"},
      {"docs/caf\xC3\xA9", "file 420 x"},
  };
  EXPECT_EQ(tree, want);
}
#endif

TEST_F(FolderUnpackTest, ExistingEntriesAreReplacedOnlyWithForce) {
  if (!testing::symlinks_allowed()) GTEST_SKIP() << "symbolic links cannot be made here";
  const Bytes package = craft({{"new"}, {"kept"}, {"link"}, {"sub/file"}, {"real/file"}});
  fs::create_symlink(outside() / "victim", target() / "link");
  fs::create_directory_symlink(outside(), target() / "sub");
  fs::create_directory(target() / "real");
  write_text(target() / "real/mine", "mine");
  const auto before = everything();

  // Every conflict is found before anything moves: "new" stays out.
  EXPECT_EQ(archive_error([&] { unpack(package, target()); }),
            "will not overwrite existing file " + (target() / "kept").string() + " (use --force)");
  EXPECT_EQ(everything(), before);

  unpack(package, target(), true);
  auto tree = describe_tree(target(), false);
  const std::map<std::string, std::string> want = {
      {"new", file_entry(0644, "x")},       {"kept", file_entry(0644, "x")},
      {"link", file_entry(0644, "x")},      {"sub", "folder"},
      {"sub/file", file_entry(0644, "x")},  {"real", "folder"},
      {"real/file", file_entry(0644, "x")}, {"real/mine", made_by_test("mine")},
  };
  EXPECT_EQ(tree, want);
  // The links were replaced themselves; what they named is untouched.
  EXPECT_EQ(describe_tree(outside()),
            (std::map<std::string, std::string>{{"victim", made_by_test("outside")}}));

  // A folder is never replaced by a file, not even with force.
  EXPECT_EQ(archive_error([&] { unpack(craft({{"real"}}), target(), true); }),
            "refused archive entry \"real\": it would replace the folder " +
                (target() / "real").string());
}

TEST_F(FolderUnpackTest, FailuresBeforeTheMovesLeaveTheFolderAsItWas) {
  const fs::path album = dir() / "album";
  fs::create_directories(album);
  write_text(album / "a", pseudo_random_bytes(300000, 3));
  const Bytes package = pack_tree(album);
  const auto before = everything();

  // The caller's check of the data comes after the whole package was read, before any move. A
  // destination the unpack made goes again.
  for (const fs::path& destination : {target(), dir() / "made/deeper"}) {
    SCOPED_TRACE(destination.string());
    PieceSource source(package, 4096);
    try {
      unpack_folder_package(source, destination, false, [&] {
        EXPECT_EQ(source.handed_out(), package.size());
        throw std::runtime_error("digest mismatch");
      });
      ADD_FAILURE() << "unpacked";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "digest mismatch");
    }
    EXPECT_EQ(everything(), before);
  }

  // A failure of the source reaches the caller unchanged, even one of the file system.
  struct BreakingSource final : util::ByteSource {
    explicit BreakingSource(const Bytes& bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> next() override {
      if (given_) {
        throw fs::filesystem_error("cannot read", "item",
                                   std::make_error_code(std::errc::io_error));
      }
      given_ = true;
      return std::span(bytes_).first(bytes_.size() / 2);
    }
    const Bytes& bytes_;
    bool given_ = false;
  } breaking(package);
  try {
    unpack_folder_package(breaking, target(), false);
    ADD_FAILURE() << "unpacked";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::io_error);
  }
  EXPECT_EQ(everything(), before);
}

TEST_F(FolderUnpackTest, DamagedPackagesAreRefusedWithAMessage) {
  struct Case {
    const char* finding;
    const char* message;
  };
  // The fuzz target's findings: two leading bytes that steer the target, then the package.
  const Case cases[] = {
      // libarchive sets no error text for a gzip stream cut off before its trailer.
      {"gzip_header_only", "not a folder package: unexplained archive failure"},
      // A header whose checksum fails; libarchive skips it with a warning, which is no success.
      {"entry_without_name", "not a folder package: Damaged tar archive"},
  };
  const auto before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finding);
    const std::string finding =
        read_text(fs::path(KARVELT_SOURCE_DIR) / "tests/fuzz/corpus/folder_unpack" / c.finding);
    const Bytes package(finding.begin() + 2, finding.end());
    EXPECT_EQ(archive_error([&] { unpack(package, target()); }), c.message);
    EXPECT_EQ(everything(), before);
  }
  EXPECT_EQ(archive_error([&] { unpack(nameless_entry(), target()); }),
            "not a folder package: an archive entry has no name");
  EXPECT_TRUE(archive_error([&] {
                unpack(Bytes{'n', 'o', 't'}, target());
              }).starts_with("not a folder package: "));
  EXPECT_EQ(everything(), before);
}

#ifndef _WIN32
// POSIX only: the full disk is a small tmpfs mounted for the test.
class FullDiskTest : public FolderUnpackTest {
 protected:
  void TearDown() override {
    if (mounted_) ::umount2(small().c_str(), MNT_DETACH);
    FolderUnpackTest::TearDown();
  }
  fs::path small() const { return dir() / "small"; }
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AFailedWriteFailsTheUnpackAndLeavesNothing) {
  fs::create_directory(small());
  if (::mount("tmpfs", small().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  mounted_ = true;
  fs::create_directory(small() / "target");
  write_text(small() / "target/kept", "already there");
  fs::create_directory(small() / "empty");
  const auto before = describe_tree(small());

  const Bytes package =
      craft({{"fits"}, {"big", AE_IFREG, 0644, "", false, pseudo_random_bytes(2U << 20, 5)}});
  // Folders the unpack made for the destination go again; the ones that were there stay, even
  // an empty one.
  for (const char* destination : {"target", "empty", "made", "empty/made/deeper"}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(archive_error([&] { unpack(package, small() / destination); }),
              "cannot write \"big\": No space left on device");
    EXPECT_EQ(describe_tree(small()), before);
  }
}
#endif

#ifndef _WIN32
// POSIX only: forks the unpacking process it kills.
// A child process unpacks a large package and is killed at a random moment, several times;
// the next unpack, with force since a kill during the moves leaves part of the tree, then
// restores the whole tree and leaves no staging folder behind.
TEST_F(FolderUnpackTest, AKilledUnpackIsCleanedUpByTheNext) {
  const fs::path album = dir() / "album";
  fs::create_directories(album);
  for (int i = 0; i < 200; ++i) {
    fs::create_directories(album / std::to_string(i % 10));
    write_text(album / std::to_string(i % 10) / std::to_string(i), pseudo_random_bytes(20000, i));
  }
  write_text(album / "large", pseudo_random_bytes(4U << 20, 1));
  const Bytes package = pack_tree(album);

  const auto start = std::chrono::steady_clock::now();
  unpack(package, dir() / "timing");
  const auto duration = std::chrono::steady_clock::now() - start;
  const auto seed = static_cast<std::uint32_t>(start.time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        unpack(package, target(), true);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    std::uniform_int_distribution<std::int64_t> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    ::usleep(static_cast<useconds_t>(moment(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }

  unpack(package, target(), true);
  EXPECT_EQ(describe_tree(target() / "album", false), describe_tree(album, false));
  for (const auto& entry : fs::directory_iterator(target())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".karvelt-unpack")) << entry.path();
  }
}

// The clean-up before an unpack takes only what a killed unpack of this user can have left: its
// staging folder. Anything else under such a name (a link, whose target must stay whole; a file)
// and the staging folder of an unpack still running stay.
TEST_F(FolderUnpackTest, OnlyStagingFoldersOfEndedUnpacksAreCleanedUp) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = ".karvelt-unpack.tmp-" + std::to_string(gone) + "-";
  const fs::path running = target() / (".karvelt-unpack.tmp-" + std::to_string(::getpid()) + "-0");
  fs::create_directories(target() / (dead + "folder") / "inner");
  fs::create_directories(running);
  fs::create_directories(dir() / "victim");
  write_text(dir() / "victim" / "kept", "kept");
  fs::create_directory_symlink(dir() / "victim", target() / (dead + "link"));
  write_text(target() / (dead + "file"), "not a staging folder");
  fs::create_directories(dir() / "album");
  write_text(dir() / "album" / "a", "alpha");

  unpack(pack_tree(dir() / "album"), target());
  EXPECT_FALSE(fs::exists(target() / (dead + "folder")));
  EXPECT_TRUE(fs::is_symlink(target() / (dead + "link")));
  EXPECT_EQ(read_text(dir() / "victim" / "kept"), "kept");
  EXPECT_TRUE(fs::is_regular_file(target() / (dead + "file")));
  EXPECT_TRUE(fs::is_directory(running));
  EXPECT_EQ(read_text(target() / "album" / "a"), "alpha");
}
#endif

}  // namespace
}  // namespace karvelt::folder_archive::internal
