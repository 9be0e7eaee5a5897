// A gzip compressor in front of another byte sink.
#ifndef KARVELT_UTIL_GZIP_SINK_INTERNAL_H_
#define KARVELT_UTIL_GZIP_SINK_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/bytes.h"

namespace karvelt::util {

// Header fields of the one gzip member a GzipSink writes. The operating-system byte is always
// 255 and the extra flags follow the level (2 at level 9).
struct GzipHeader {
  std::uint32_t mtime = 0;
  // Written as the file-name field (Latin-1, zero-ended) with the file-name flag; without a
  // value the flags byte is 0.
  std::optional<std::string> latin1_name;
};

// The current time as a header's modification time: seconds since 1970, modulo 2^32.
std::uint32_t gzip_time_now();

// Compresses everything appended into one gzip member (DEFLATE at `level`) and passes the
// compressed bytes to `out` as they come. finish() writes the trailer (CRC-32 and length modulo
// 2^32) and finishes `out`. The same input, header and level always give the same bytes.
// `out` must outlive the sink. Throws ArchiveError when zlib fails.
class GzipSink final : public ByteSink {
 public:
  GzipSink(ByteSink& out, GzipHeader header, int level = 9);
  GzipSink(const GzipSink&) = delete;
  GzipSink& operator=(const GzipSink&) = delete;
  ~GzipSink() override;

  void append(std::span<const std::uint8_t> bytes) override;
  void finish() override;

 private:
  struct State;
  void pump(int flush);

  ByteSink& out_;
  std::unique_ptr<State> state_;
};

// The Latin-1 bytes of a UTF-8 text, or nullopt when the text is not valid UTF-8 or holds a
// character beyond U+00FF or a NUL.
std::optional<std::string> utf8_to_latin1(std::string_view text);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_GZIP_SINK_INTERNAL_H_
