// Ownership of zlib streams and the one place zlib codes become exceptions.
// Not installed: only the util sources include it.
#ifndef KARVELT_UTIL_ZLIB_STREAM_INTERNAL_H_
#define KARVELT_UTIL_ZLIB_STREAM_INTERNAL_H_

#include <zlib.h>

#include <string>
#include <string_view>

#include "karvelt/util/error.h"

namespace karvelt::util::internal {

// Throws ArchiveError naming `what` with zlib's message, unless `rc` is one of the codes the
// caller expects (Z_OK always counts as expected).
inline void check_zlib(const z_stream& stream, int rc, std::string_view what) {
  if (rc == Z_OK) return;
  std::string message(what);
  message += " failed (" + std::to_string(rc) + ")";
  if (stream.msg != nullptr) message += std::string(": ") + stream.msg;
  throw ArchiveError(message);
}

// A deflate stream held by value; deflateEnd runs when it is dropped.
class Deflater {
 public:
  // windowBits 31: deflate with a gzip wrapper; memLevel 8, the zlib default.
  explicit Deflater(int level) {
    check_zlib(stream_, deflateInit2(&stream_, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY),
               "deflateInit2");
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&stream_); }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
};

// An inflate stream for gzip members held by value; inflateEnd runs when it is dropped.
class Inflater {
 public:
  // windowBits 31: gzip wrapper only, so zlib-wrapped or raw data is refused as a bad header.
  Inflater() { check_zlib(stream_, inflateInit2(&stream_, 31), "inflateInit2"); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream_); }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
};

}  // namespace karvelt::util::internal

#endif  // KARVELT_UTIL_ZLIB_STREAM_INTERNAL_H_
