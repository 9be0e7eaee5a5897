/*
 * Cuts a file into pieces of kPieceBytes and joins their leaf hashes into one string.
 */
#include "tests/support/piece_hashes.h"

#include <algorithm>

#include "karvelt/integrity/hash_tree.h"

namespace karvelt::testing {

std::string piece_hashes(std::span<const std::uint8_t> file) {
  std::string hashes;
  // The test for 0 gives an empty file one hash, that of an empty piece. The last piece may be
  // shorter than the others.
  for (std::size_t at = 0; at == 0 || at < file.size(); at += integrity::kPieceBytes) {
    const auto leaf =
        integrity::leaf_hash(file.subspan(at, std::min(integrity::kPieceBytes, file.size() - at)));
    hashes.append(reinterpret_cast<const char*>(leaf.data()), leaf.size());
  }
  return hashes;
}

std::string piece_hashes(const std::string& file) {
  return piece_hashes({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
}

}  // namespace karvelt::testing
