// Test support: the hashes of an item file's pieces, as an owner records them and sends them
// ahead of a copy.
#ifndef KARVELT_TESTS_SUPPORT_PIECE_HASHES_H_
#define KARVELT_TESTS_SUPPORT_PIECE_HASHES_H_

#include <cstdint>
#include <span>
#include <string>

namespace karvelt::testing {

// The leaf hash of every piece of `file`, 32 bytes each in file order, as bytes in a string.
std::string piece_hashes(std::span<const std::uint8_t> file);
std::string piece_hashes(const std::string& file);

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_PIECE_HASHES_H_
