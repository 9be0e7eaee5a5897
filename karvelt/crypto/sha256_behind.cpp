/*
 * Pieces reach one running hash either as the caller's own memory or gathered into buffers kept
 * here. Both paths first ask behind() whether the helper or the calling thread hashes. A
 * part-filled buffer goes out before anything later, so the digest follows stream order.
 */
#include <algorithm>

#include "karvelt/crypto/sha256_behind_internal.h"

namespace karvelt::crypto::internal {
namespace {

constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

}  // namespace

Sha256Behind::Sha256Behind(std::size_t behind)
    : behind_(behind == 0 ? 1 : behind),
      helper_([this](std::span<const std::uint8_t> piece) { hash_.update(piece); }, behind_) {}

void Sha256Behind::update(std::span<const std::uint8_t> piece) {
  if (!behind()) {
    hash_.update(piece);
    return;
  }
  if (filling_) hand_over_copy();
  helper_.push(piece);
}

void Sha256Behind::update_copy(std::span<const std::uint8_t> piece) {
  if (!behind()) {
    hash_.update(piece);
    return;
  }
  if (copies_.empty()) {
    copies_.resize(behind_ + 1);
    for (Bytes& copy : copies_) copy.reserve(kCopyPiece);
  }
  while (!piece.empty()) {
    Bytes& copy = copies_[copy_turn_];
    if (!filling_) {
      // Room for one more piece means the one that used this buffer before has been hashed.
      helper_.wait_for_room();
      copy.clear();
      filling_ = true;
    }
    // A 1.5 MiB piece meeting an empty buffer fills it with 1 MiB, which is handed over; the other
    // 0.5 MiB waits in the next buffer.
    const std::size_t part = std::min(piece.size(), kCopyPiece - copy.size());
    copy.insert(copy.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(part));
    piece = piece.subspan(part);
    if (copy.size() == kCopyPiece) hand_over_copy();
  }
}

void Sha256Behind::wait() {
  if (filling_) hand_over_copy();
  helper_.wait();
}

Sha256Digest Sha256Behind::finish() {
  wait();
  helper_.stop();
  return hash_.finish();
}

// Once inline_ is set it stays set, so no later piece tries to start a thread again.
bool Sha256Behind::behind() {
  // No thread to be had: one core does it all.
  if (!helper_.running() && !inline_) inline_ = !helper_.start();
  return !inline_;
}

void Sha256Behind::hand_over_copy() {
  helper_.push(copies_[copy_turn_]);
  copy_turn_ = (copy_turn_ + 1) % copies_.size();
  filling_ = false;
}

}  // namespace karvelt::crypto::internal
