// The challenge maker that data insertion puts in front of the item file. Not installed: only
// the publish sources, tests and benchmarks include it.
#ifndef KARVELT_PUBLISH_HOLDING_PROOF_INTERNAL_H_
#define KARVELT_PUBLISH_HOLDING_PROOF_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "karvelt/crypto/digest.h"
#include "karvelt/store/holding_challenge.h"
#include "karvelt/util/byte_sink.h"

namespace karvelt::publish::internal {

inline constexpr std::size_t kChallengeNonceBytes = 16;
// The range a precomputed challenge covers; a smaller item file is covered whole.
inline constexpr std::uint64_t kChallengeRangeBytes = std::uint64_t{64} << 10;

// A filter in front of the item file's sink: the ranges and nonces of `count` challenges are
// drawn at construction from the file's known length, and each range is hashed as its bytes
// pass, so memory stays bounded whatever the file's size. The answers are taken when the
// stream ends, before the sink behind finishes (whose finishing step commits them). `out` must
// outlive the filter. An empty file gets no challenges.
class ChallengeSink final : public util::ByteSink {
 public:
  ChallengeSink(util::ByteSink& out, std::uint64_t file_length, std::size_t count);

  void append(std::span<const std::uint8_t> bytes) override;
  void finish() override;

  // The answered challenges for the version (`dataid`, `iv`). Valid once finish() has begun
  // finishing the sink behind.
  std::vector<store::HoldingChallenge> challenges(std::int64_t dataid, std::int64_t iv) const;

 private:
  struct Pending {
    Bytes nonce;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    crypto::Sha256 hash;
    crypto::Sha256Digest answer{};
  };

  util::ByteSink& out_;
  std::uint64_t position_ = 0;
  std::vector<Pending> pending_;
};

// Draws a nonce and a range for an item file of `file_length` bytes (> 0): the range is
// kChallengeRangeBytes long, or the whole file when it is smaller, at a random offset.
void draw_challenge(std::uint64_t file_length, Bytes& nonce, std::uint64_t& offset,
                    std::uint64_t& length);

// Challenges made per published version: 32 unless a benchmark sets another number (0
// publishes without challenges, to measure what they cost).
std::size_t challenges_per_version();
void set_challenges_per_version(std::size_t count);

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_HOLDING_PROOF_INTERNAL_H_
