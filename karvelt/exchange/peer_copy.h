// Copies between the two sides of an exchange: sending one as frames, and taking in the copy the
// other side sends, as the agreed half of a swicharoo. Both sides send and take copies the same
// way.
//
// Threads: an object is used by one thread at a time; separate objects may be used on several
// threads at once. A conversation's reader and writer belong to the thread that runs it.
#ifndef KARVELT_EXCHANGE_PEER_COPY_H_
#define KARVELT_EXCHANGE_PEER_COPY_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "karvelt/exchange/copy_info.h"
#include "karvelt/exchange/peer_frame.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"

namespace karvelt::exchange {

// Sends `copy` as kData frames and a CopyEnd; when `copy` throws, sends a CopyAbort with the fixed
// reason kUnreadableItem (the exception may name local paths) and rethrows.
void send_copy(util::ByteSink& sink, util::ByteSource& copy);

// The bytes of a copy as kData frames up to a CopyEnd; an empty kData frame is an empty piece and
// is passed over. A CopyAbort, any other frame or the end of the stream throws PeerProtocolError.
class FramedCopySource final : public util::ByteSource {
 public:
  explicit FramedCopySource(FrameReader& reader) : reader_(reader) {}
  std::span<const std::uint8_t> next() override;
  // Reads and drops the rest of the copy, so that the next message can be read; nothing when
  // it has ended already. Throws as next().
  void drain();
  // True once the sender stopped the copy with a CopyAbort.
  bool aborted() const { return aborted_; }

 private:
  FrameReader& reader_;
  Frame frame_;
  bool ended_ = false;
  bool aborted_ = false;
};

// Told how far a copy is: bytes done and total.
using CopyProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// Counts a copy's bytes as they pass, telling `progress` (when set) after each piece.
class CountingSource final : public util::ByteSource {
 public:
  CountingSource(util::ByteSource& inner, std::uint64_t total, const CopyProgress& progress)
      : inner_(inner), total_(total), progress_(progress) {}
  std::span<const std::uint8_t> next() override;
  std::uint64_t done() const { return done_; }

 private:
  util::ByteSource& inner_;
  std::uint64_t total_;
  const CopyProgress& progress_;
  std::uint64_t done_ = 0;
};

// How a copy that came in ended.
struct TakenCopy {
  // Why it is not held (a holder's refusal, or the sender's abort); nullopt when it is held.
  std::optional<std::string> refusal;
  // A failure of this node (its disk, its database), when there was one; the copy is not held.
  std::exception_ptr failure;
  // The bytes that came.
  std::uint64_t bytes = 0;
};

// Takes in the copy `info` whose kCopy frame was just read from `reader`, through
// receive_held_copy, and reads its frames to the end. When exactly that version is held
// already (a run cut short after it was placed), the copy counts as held only once its bytes
// came in full, no more and no fewer than declared: a copy is never confirmed for less than its
// size. Throws PeerProtocolError when the other side breaks off or sends anything but the copy.
TakenCopy take_framed_copy(FrameReader& reader, const CopyInfo& info, const CopyProgress& progress);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_COPY_H_
