/*
 * Carries a copy across a conversation as frames, in both directions. send_copy cuts a source into
 * data frames and closes with an end or an abort; FramedCopySource turns such frames back into a
 * source. take_framed_copy stacks a CountingSource on it, lets receive_held_copy pull from the
 * pair, and then reads on to the copy's end itself, sorting what went wrong into a refusal, a
 * failure of this node or a broken conversation.
 */
#include "karvelt/exchange/peer_copy.h"

#include <algorithm>

#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/peer_messages.h"

namespace karvelt::exchange {

void send_copy(util::ByteSink& sink, util::ByteSource& copy) {
  try {
    for (std::span<const std::uint8_t> piece = copy.next(); !piece.empty(); piece = copy.next()) {
      while (!piece.empty()) {
        // A piece two and a half times kMaxDataPayload long goes out as three frames, the last one
        // half full.
        const std::size_t size = std::min(piece.size(), kMaxDataPayload);
        write_frame(sink, FrameKind::kData, piece.first(size));
        piece = piece.subspan(size);
      }
    }
  } catch (const std::exception&) {
    send_message(sink, CopyAbort{kUnreadableItem});
    throw;
  }
  // Outside the try, so a failure to send the end is not followed by an abort.
  send_message(sink, CopyEnd{});
}

std::span<const std::uint8_t> FramedCopySource::next() {
  if (ended_) return {};
  std::optional<Frame> frame = reader_.next();
  // An empty piece would read as the end of the copy to the one taking it in.
  while (frame && frame->kind == FrameKind::kData && frame->payload.empty()) frame = reader_.next();
  if (frame && frame->kind == FrameKind::kData) {
    // Kept in the object because the returned span views its payload; the next data frame replaces
    // it.
    frame_ = std::move(*frame);
    return frame_.payload;
  }
  // Set before the frame is judged, so that after an end, an abort or a wrong frame further calls
  // return empty and do not read into the next message.
  ended_ = true;
  if (frame && frame->kind == FrameKind::kEnd) {
    decode<CopyEnd>(frame->payload);
    return {};
  }
  if (frame && frame->kind == FrameKind::kAbort) {
    aborted_ = true;
    throw PeerProtocolError("the sender stopped the copy: " +
                            decode<CopyAbort>(frame->payload).reason);
  }
  throw PeerProtocolError(frame ? "the other side sent an unexpected message inside a copy"
                                : "the other side stopped inside a copy");
}

void FramedCopySource::drain() {
  while (!next().empty()) {
  }
}

std::span<const std::uint8_t> CountingSource::next() {
  const std::span<const std::uint8_t> piece = inner_.next();
  done_ += piece.size();
  // The empty piece at the end is reported too, so progress may hear the final count more than
  // once.
  if (progress_) progress_(done_, total_);
  return piece;
}

TakenCopy take_framed_copy(FrameReader& reader, const CopyInfo& info,
                           const CopyProgress& progress) {
  FramedCopySource frames(reader);
  CountingSource counted(frames, copy_stream_bytes(info), progress);
  TakenCopy taken;
  bool held_already = false;
  try {
    receive_held_copy(info, counted);
  } catch (const HeldCopyRefused& e) {
    // A refusal as not newer is forgiven only when this very version is held; a newer one held
    // stays a refusal.
    held_already = e.reason() == Refusal::kNotNewer && holds_copy_version(info);
    if (!held_already) taken.refusal = e.what();
  } catch (const PeerProtocolError& e) {
    // An abort leaves the conversation usable and becomes a refusal. Any other protocol error
    // means the frames can no longer be followed, so it goes to the caller.
    if (!frames.aborted()) throw;
    taken.refusal = e.what();
  } catch (const std::exception&) {
    taken.failure = std::current_exception();
  }
  // A refusal or local failure may come early in the copy; the remaining frames are read off so
  // that the reader stands at the next message and done() counts all that came.
  while (!counted.next().empty()) {
  }
  taken.bytes = counted.done();
  // With 1000 bytes declared and 600 received, the version held already is still refused.
  if (held_already && taken.bytes != copy_stream_bytes(info)) {
    taken.refusal = "Refused copy: the copy held already came with " + std::to_string(taken.bytes) +
                    " of the declared " + std::to_string(copy_stream_bytes(info)) + " bytes";
  }
  return taken;
}

}  // namespace karvelt::exchange
