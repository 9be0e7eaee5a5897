// The one seam every streaming stage writes through: append spans, then finish.
//
// Threads: an object is used by one thread at a time; separate objects may be used on several
// threads at once.
#ifndef KARVELT_UTIL_BYTE_SINK_H_
#define KARVELT_UTIL_BYTE_SINK_H_

#include <cstdint>
#include <span>
#include <string>

#include "karvelt/util/bytes.h"
#include "karvelt/util/error.h"

namespace karvelt::util {

// A destination of bytes. append() may be called any number of times, then finish() once;
// only a finished sink has delivered its output (a file sink renames its file into place, a
// filter flushes its trailer and finishes the sink behind it). A sink dropped unfinished leaves
// nothing behind. Failures throw; a sink that threw must only be dropped.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void append(std::span<const std::uint8_t> bytes) = 0;
  virtual void finish() = 0;
};

// Collects everything in memory, for the in-memory helpers and tests. An optional limit turns
// output past it into a FormatError instead of unbounded growth.
class BytesSink final : public ByteSink {
 public:
  explicit BytesSink(std::uint64_t limit = UINT64_MAX) : limit_(limit) {}
  void append(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > limit_ - bytes_.size()) {
      throw FormatError("output exceeds the limit of " + std::to_string(limit_) + " bytes");
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void finish() override {}
  Bytes& bytes() { return bytes_; }

 private:
  std::uint64_t limit_;
  Bytes bytes_;
};

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_BYTE_SINK_H_
