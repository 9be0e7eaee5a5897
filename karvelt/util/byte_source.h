// The reading seam beside ByteSink: every stage that reads a stream takes spans until empty.
//
// Threads: an object is used by one thread at a time; separate objects may be used on several
// threads at once.
#ifndef KARVELT_UTIL_BYTE_SOURCE_H_
#define KARVELT_UTIL_BYTE_SOURCE_H_

#include <cstdint>
#include <span>
#include <utility>

namespace karvelt::util {

// A source of bytes. next() returns the next piece, valid until the following call, and an
// empty span once the stream has ended (and on every call after that). Failures throw; a
// source that threw must only be dropped.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::span<const std::uint8_t> next() = 0;
};

// Hands out one span it does not own, for in-memory data and tests.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> next() override { return std::exchange(bytes_, {}); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_BYTE_SOURCE_H_
