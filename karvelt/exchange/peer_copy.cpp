#include "karvelt/exchange/peer_copy.h"

#include "karvelt/exchange/held_copy.h"

namespace karvelt::exchange {
std::span<const std::uint8_t> CountingSource::next() {
  const std::span<const std::uint8_t> piece = inner_.next();
  done_ += piece.size();
  if (progress_) progress_(done_, total_);
  return piece;
}

TakenCopy take_framed_copy(FrameReader& reader, const CopyInfo& info,
                           const CopyProgress& progress) {
  FramedCopySource frames(reader);
  CountingSource counted(frames, static_cast<std::uint64_t>(info.size), progress);
  TakenCopy taken;
  bool held_already = false;
  try {
    receive_held_copy(info, counted);
  } catch (const HeldCopyRefused& e) {
    held_already = e.reason() == Refusal::kNotNewer && holds_copy_version(info);
    if (!held_already) taken.refusal = e.what();
  } catch (const PeerProtocolError& e) {
    if (!frames.aborted()) throw;
    taken.refusal = e.what();
  } catch (const std::exception&) {
    taken.failure = std::current_exception();
  }
  while (!counted.next().empty()) {
  }
  taken.bytes = counted.done();
  if (held_already && taken.bytes != static_cast<std::uint64_t>(info.size)) {
    taken.refusal = "Refused copy: the copy held already came with " + std::to_string(taken.bytes) +
                    " of the declared " + std::to_string(info.size) + " bytes";
  }
  return taken;
}

}  // namespace karvelt::exchange
