// Folder packages are unpacked by the operator command into a folder the operator names. The
// first input byte chooses how the rest becomes the deciphered item: as it stands (bit 0 clear)
// or gzip-compressed here (bit 0 set), so that mutations also reach the tar reader behind the
// checksum; the second byte says where the item is split into two chunks. Properties: unpacking
// returns or throws a CommandError, never crashes; the working directory is back where it was;
// nothing appears beside the target folder and a file placed there keeps its bytes and its only
// link; inside the target, no symbolic link points outside it and no file shares its inode with
// a file outside it.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>

#include "cli/command.h"
#include "cli/unpack.h"
#include "tests/fuzz/fuzz_check.h"
#include "util/bytes.h"
#include "util/helpers.h"

namespace {

namespace fs = std::filesystem;
using karvelt::fuzz::check;

constexpr const char* kSentinelText = "outside the folder";

// One scratch folder for the whole run, in memory where the system offers it. The path is never
// destroyed, so the exit handler that removes the folder still finds it.
const fs::path& scratch() {
  static const fs::path* const folder = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "karvelt-unpack-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    std::atexit([] { fs::remove_all(scratch()); });
    return new fs::path(pattern);
  }();
  return *folder;
}

// Unpacked modes may take the owner's rights away; they come back before removal.
void remove_case(const fs::path& root) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return;
  for (auto entry = fs::recursive_directory_iterator(root, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (entry->is_directory(error) && !entry->is_symlink(error)) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(root);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool stays_inside(const fs::path& folder, const fs::path& link) {
  const fs::path target = fs::read_symlink(link);
  if (target.is_absolute()) return false;
  const fs::path landing = (link.parent_path() / target).lexically_normal();
  const fs::path relative = landing.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

void check_inside(const fs::path& folder) {
  std::map<ino_t, nlink_t> links_seen;
  std::map<ino_t, nlink_t> links_expected;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) {
      check(stays_inside(folder, entry.path()), "a symbolic link points outside the folder");
      continue;
    }
    if (entry.is_directory()) continue;
    struct stat status {};
    check(::lstat(entry.path().c_str(), &status) == 0, "an unpacked entry cannot be examined");
    ++links_seen[status.st_ino];
    links_expected[status.st_ino] = status.st_nlink;
  }
  check(links_seen == links_expected, "an unpacked file shares its inode with one outside");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch() / "case";
  remove_case(root);
  fs::create_directory(root);
  const fs::path sentinel = root / "sentinel";
  std::ofstream(sentinel) << kSentinelText;
  const fs::path folder = root / "folder";
  const fs::path before = fs::current_path();

  if (size < 2) return 0;
  const bool compress_here = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  const karvelt::Bytes item =
      compress_here ? karvelt::util::gzip(rest) : karvelt::Bytes(rest.begin(), rest.end());
  // Two chunks, so that archive headers also straddle a boundary.
  const std::size_t split = std::min<std::size_t>(data[1] * std::size_t{8}, item.size());
  const std::span<const std::uint8_t> chunks[] = {{item.data(), split},
                                                  {item.data() + split, item.size() - split}};
  std::size_t next = 0;
  try {
    karvelt::cli::unpack_folder_package(
        [&]() -> std::span<const std::uint8_t> {
          return next < std::size(chunks) ? chunks[next++] : std::span<const std::uint8_t>();
        },
        folder, false);
  } catch (const karvelt::cli::CommandError&) {
    // Refusing the data is the expected answer to most inputs.
  }

  check(fs::current_path() == before, "the working directory was not restored");
  const auto beside = std::distance(fs::directory_iterator(root), fs::directory_iterator());
  check(beside == 2, "something appeared beside the target folder");
  check(read_text(sentinel) == kSentinelText && fs::hard_link_count(sentinel) == 1,
        "the file beside the target folder was touched");
  check_inside(folder);
  return 0;
}
