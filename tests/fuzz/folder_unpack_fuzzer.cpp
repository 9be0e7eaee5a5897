// Folder packages are unpacked into a folder the operator names. The first input byte chooses
// how the rest becomes the deciphered item: as it stands (bit 0 clear) or gzip-compressed here
// (bit 0 set), so that mutations also reach the tar reader behind the checksum; the second byte
// says where the item is split into two chunks. Properties: unpacking returns or throws an
// ArchiveError, never crashes; nothing appears beside the target folder and a file placed there
// keeps its bytes and its only link; a refused package leaves no target folder (the unpack made
// it, and removes it again), and an unpacked one leaves no staging folder in it.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "karvelt/folder_archive/folder_unpack_internal.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/error.h"
#include "karvelt/util/helpers.h"
#include "tests/fuzz/fuzz_check.h"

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

// Hands out the item in two chunks, so that archive headers also straddle a boundary.
class TwoChunks final : public karvelt::util::ByteSource {
 public:
  TwoChunks(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second)
      : chunks_{first, second} {}
  std::span<const std::uint8_t> next() override {
    return next_ < std::size(chunks_) ? chunks_[next_++] : std::span<const std::uint8_t>();
  }

 private:
  std::span<const std::uint8_t> chunks_[2];
  std::size_t next_ = 0;
};

bool holds_staging(const fs::path& folder) {
  return std::any_of(fs::directory_iterator(folder), fs::directory_iterator(),
                     [](const fs::directory_entry& entry) {
                       return entry.path().filename().string().starts_with(".karvelt-unpack");
                     });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch() / "case";
  remove_case(root);
  fs::create_directory(root);
  const fs::path sentinel = root / "sentinel";
  std::ofstream(sentinel) << kSentinelText;
  const fs::path folder = root / "folder";

  if (size < 2) return 0;
  const bool compress_here = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  const karvelt::Bytes item =
      compress_here ? karvelt::util::gzip(rest) : karvelt::Bytes(rest.begin(), rest.end());
  const std::size_t split = std::min<std::size_t>(data[1] * std::size_t{8}, item.size());
  TwoChunks source(std::span(item).first(split), std::span(item).subspan(split));
  bool refused = false;
  try {
    karvelt::folder_archive::internal::unpack_folder_package(source, folder, false);
  } catch (const karvelt::ArchiveError&) {
    // Refusing the data is the expected answer to most inputs.
    refused = true;
  }

  const auto beside = std::distance(fs::directory_iterator(root), fs::directory_iterator());
  check(beside == (refused ? 1 : 2), "something appeared beside the target folder");
  check(read_text(sentinel) == kSentinelText && fs::hard_link_count(sentinel) == 1,
        "the file beside the target folder was touched");
  if (refused) {
    check(!fs::exists(fs::symlink_status(folder)), "a refused package left the target folder");
  } else {
    check(!holds_staging(folder), "a staging folder stayed in the target folder");
  }
  return 0;
}
