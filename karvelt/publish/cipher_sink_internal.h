// The data cipher as a filter in front of another byte sink, building the hash tree of what it
// passes on and passing it on from a helper thread.
// Not installed: only the publish sources include it.
#ifndef KARVELT_PUBLISH_CIPHER_SINK_INTERNAL_H_
#define KARVELT_PUBLISH_CIPHER_SINK_INTERNAL_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "karvelt/crypto/encryption.h"
#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/integrity/tree_builder_internal.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/write_behind_internal.h"

namespace karvelt::publish::internal {

// Passes everything appended through `stream` to `out`, in pieces of at most `piece` bytes,
// and builds the hash tree of that output. finish() ends the stream (which fails unless exactly
// the declared length was fed), takes the tree and then finishes `out`, whose finishing step
// can already read tree(). `out` must outlive the sink.
//
// The tree is hashed on helper threads, and `out` takes the pieces on a thread of its own (a
// util::WriteBehind), each up to kFilePiecesBehind pieces behind while the next piece is
// ciphered, so each piece goes to both from one of kFilePiecesBehind + 1 buffers used in turn.
// `out` is finished on the caller's thread. The sink joins its helpers on every path before its
// buffers go.
class CipherSink final : public util::ByteSink {
 public:
  CipherSink(crypto::CtrStream stream, util::ByteSink& out, std::size_t piece)
      : stream_(std::move(stream)),
        piece_(std::max<std::size_t>(piece, 1)),
        out_(out, crypto::internal::kFilePiecesBehind) {
    for (Bytes& buffer : buffers_) buffer.resize(piece_ + crypto::s_random_aes_bytes);
  }

  void append(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const auto piece = bytes.first(std::min(bytes.size(), piece_));
      Bytes& buffer = buffers_[turn_];
      turn_ = (turn_ + 1) % buffers_.size();
      const std::size_t produced = stream_.update(piece, buffer);
      pass_on(std::span(buffer).first(produced));
      bytes = bytes.subspan(piece.size());
    }
  }

  void finish() override {
    tail_ = stream_.finish();
    pass_on(tail_);
    tree_ = hash_.finish();
    out_.finish();
  }

  // Valid once finish() has begun finishing `out`.
  const integrity::internal::BuiltTree& tree() const { return tree_; }

 private:
  void pass_on(std::span<const std::uint8_t> ciphertext) {
    hash_.update(ciphertext);
    out_.append(ciphertext);
  }

  crypto::CtrStream stream_;
  std::size_t piece_;
  std::array<Bytes, crypto::internal::kFilePiecesBehind + 1> buffers_;
  std::size_t turn_ = 0;  // the buffer the next piece is ciphered into
  Bytes tail_;
  integrity::internal::BuiltTree tree_;
  // Last, so that they are destroyed first: a hash or a write still running reads buffers_ or
  // tail_.
  integrity::internal::TreeBuilder hash_;
  util::WriteBehind out_;
};

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_CIPHER_SINK_INTERNAL_H_
