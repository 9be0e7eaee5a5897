// SHA-256 behind the caller: the same digest as hashing in line, with buffers reused as soon as
// the contract allows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::crypto::internal {
namespace {

std::uint8_t byte_at(std::size_t offset) { return static_cast<std::uint8_t>(offset * 131 + 7); }

// Feeds `total` bytes in pieces of `piece` bytes through `behind` + 1 buffers used in turn,
// refilling a buffer as soon as it comes round: a hash that read a buffer after its turn would
// see a later piece's bytes and give another digest.
Sha256Digest hashed_behind(std::size_t total, std::size_t piece, std::size_t behind) {
  Sha256Behind hash(behind);
  std::vector<std::vector<std::uint8_t>> buffers(behind + 1);
  std::size_t turn = 0;
  for (std::size_t done = 0; done < total; done += piece) {
    std::vector<std::uint8_t>& buffer = buffers[turn];
    turn = (turn + 1) % buffers.size();
    buffer.resize(std::min(piece, total - done));
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = byte_at(done + i);
    hash.update(buffer);
  }
  return hash.finish();
}

Sha256Digest hashed_in_line(std::size_t total) {
  std::vector<std::uint8_t> all(total);
  for (std::size_t i = 0; i < total; ++i) all[i] = byte_at(i);
  Sha256 hash;
  hash.update(all);
  return hash.finish();
}

// Feeds `total` bytes through update_copy in pieces of `piece` bytes, all from one buffer that is
// refilled at once: a hash that read the caller's buffer instead of its own copy would see a
// later piece's bytes.
Sha256Digest hashed_from_copies(std::size_t total, std::size_t piece, std::size_t behind) {
  Sha256Behind hash(behind);
  std::vector<std::uint8_t> buffer;
  for (std::size_t done = 0; done < total; done += piece) {
    buffer.resize(std::min(piece, total - done));
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = byte_at(done + i);
    hash.update_copy(buffer);
  }
  return hash.finish();
}

// Both forms, over pieces of every kind: single bytes, pieces that do not divide the total, and
// pieces longer than update_copy's own buffers, which it takes in parts.
TEST(Sha256BehindTest, GivesTheDigestOfThePiecesInOrder) {
  const struct {
    std::size_t total;
    std::size_t piece;
  } cases[] = {{0, 1},
               {1, 1},
               {100, 1},
               {1000, 7},
               {1 << 20, 4096},
               {(1 << 20) + 3, 65536},
               {(3 << 20) + 5, 1 << 20},
               {(5 << 20) + 1, (3 << 20) + 1}};
  for (const std::size_t behind : {1, 4}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.total) + " bytes in pieces of " + std::to_string(c.piece) +
                   ", " + std::to_string(behind) + " behind");
      const std::string expected = util::to_hex(hashed_in_line(c.total));
      EXPECT_EQ(util::to_hex(hashed_behind(c.total, c.piece, behind)), expected);
      EXPECT_EQ(util::to_hex(hashed_from_copies(c.total, c.piece, behind)), expected);
    }
  }
}

TEST(Sha256BehindTest, WaitFreesEveryPiecesBuffer) {
  std::vector<std::uint8_t> buffer = {'a', 'b'};
  Sha256Behind hash(4);
  hash.update(buffer);
  hash.wait();
  buffer = {'c'};
  hash.update(buffer);
  EXPECT_EQ(util::to_hex(hash.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256BehindTest, AnAbandonedStreamIsWaitedForBeforeItsBufferGoes) {
  // ASan reports a use after free if the destructor returns while the hash still reads.
  auto buffer = std::make_unique<std::vector<std::uint8_t>>(8 << 20, 1);
  {
    Sha256Behind hash(4);
    hash.update(*buffer);
    hash.update(*buffer);
  }
  buffer.reset();
}

}  // namespace
}  // namespace karvelt::crypto::internal
