// The data cipher as a filter in front of another byte sink.
// Not installed: only the publish sources include it.
#ifndef KARVELT_PUBLISH_CIPHER_SINK_INTERNAL_H_
#define KARVELT_PUBLISH_CIPHER_SINK_INTERNAL_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "karvelt/crypto/encryption.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/bytes.h"

namespace karvelt::publish::internal {

// Passes everything appended through `stream` to `out`, in pieces of at most `piece` bytes.
// finish() ends the stream (which fails unless exactly the declared length was fed) and
// finishes `out`. `out` must outlive the sink.
class CipherSink final : public util::ByteSink {
 public:
  CipherSink(crypto::CtrStream stream, util::ByteSink& out, std::size_t piece)
      : stream_(std::move(stream)),
        out_(out),
        piece_(std::max<std::size_t>(piece, 1)),
        buffer_(piece_ + crypto::s_random_aes_bytes) {}

  void append(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const auto piece = bytes.first(std::min(bytes.size(), piece_));
      const std::size_t produced = stream_.update(piece, buffer_);
      out_.append(std::span(buffer_).first(produced));
      bytes = bytes.subspan(piece.size());
    }
  }

  void finish() override {
    const Bytes tail = stream_.finish();
    out_.append(tail);
    out_.finish();
  }

 private:
  crypto::CtrStream stream_;
  util::ByteSink& out_;
  std::size_t piece_;
  Bytes buffer_;
};

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_CIPHER_SINK_INTERNAL_H_
