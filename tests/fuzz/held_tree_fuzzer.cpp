// Whatever lies beside a held copy as its tree may have been planted or damaged. The input is
// read as: 4 bytes (little-endian) of the copy's length, taken modulo 40 pieces, then the tree
// file's bytes. Properties: a tree file opens only when its size and header fit that copy and
// version, and its leaves are read (for a restore after an import) only when its header fits
// that copy; from one that opens, the hashes beside every piece's path are as many as that path
// needs, so a proof built from them has the form the owner checks, whatever their values.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/util/beneath_internal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using karvelt::Bytes;
using karvelt::fuzz::check;
namespace integrity = karvelt::integrity;

constexpr std::int64_t kVersion = 7;

const fs::path& folder() {
  static const fs::path* const made = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "karvelt-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    std::atexit([] { fs::remove_all(folder()); });
    return new fs::path(pattern);
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t wanted = 0;
  std::memcpy(&wanted, data, sizeof wanted);
  const std::uint64_t length = wanted % (40 * integrity::kPieceBytes);
  std::ofstream(folder() / "tree", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 4), static_cast<std::streamsize>(size - 4));

  const karvelt::util::FileDescriptor open_folder = karvelt::util::open_folder(folder());
  const std::optional<integrity::HeldTree> tree = integrity::HeldTree::open(
      *karvelt::util::open_regular_entry(open_folder, "tree"), "tree", kVersion, length);
  const std::size_t head = std::min<std::size_t>(size - 4, integrity::held_tree_leaves_end(length));
  const std::optional<Bytes> leaves =
      integrity::held_tree_leaves(std::span(data + 4, head), length);
  if (leaves) {
    check(leaves->size() == integrity::piece_count(length) * 32, "leaves of another count read");
  }
  if (!tree) return 0;
  check(leaves.has_value(), "a tree opened whose leaves are not read");
  check(size - 4 == integrity::held_tree_bytes(length), "a tree of another size opened");
  check(tree->pieces() == integrity::piece_count(length), "a tree of another copy opened");
  const Bytes piece(std::min<std::uint64_t>(integrity::kPieceBytes, length), 0);
  for (std::uint64_t index = 0; index < tree->pieces(); ++index) {
    const std::uint64_t begin = index * integrity::kPieceBytes;
    const std::span<const std::uint8_t> bytes(
        piece.data(), std::min<std::uint64_t>(integrity::kPieceBytes, length - begin));
    check(integrity::root_by_path(length, index, bytes, tree->siblings(index)).has_value(),
          "the hashes beside a path are not as many as it needs");
  }
  return 0;
}
