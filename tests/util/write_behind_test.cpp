// Writes behind the caller: the sink behind gets every piece in order, from buffers that the
// caller refills as soon as the contract allows, and its failures come back to the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/write_behind_internal.h"

namespace karvelt::util {
namespace {

std::uint8_t byte_at(std::size_t offset) { return static_cast<std::uint8_t>(offset * 131 + 7); }

// Collects what it is given after a pause on every piece, so that pieces wait in the queue and a
// buffer refilled too early shows in what was collected. Notes the thread that finished it.
class SlowSink final : public ByteSink {
 public:
  explicit SlowSink(std::size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
  void append(std::span<const std::uint8_t> bytes) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (++appends_ == fail_at_) throw std::runtime_error("disk full");
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void finish() override { finished_on_ = std::this_thread::get_id(); }

  std::vector<std::uint8_t> bytes_;
  std::size_t appends_ = 0;
  std::thread::id finished_on_;

 private:
  std::size_t fail_at_;
};

// Feeds the piece sizes of `pieces` through `behind` + 1 buffers used in turn, each refilled
// with its piece's bytes as soon as it comes round, and checks what the sink collected.
void check_written_behind(const std::vector<std::size_t>& pieces, std::size_t behind,
                          bool threaded) {
  SlowSink out;
  WriteBehind writer(out, behind, threaded);
  std::vector<std::vector<std::uint8_t>> buffers(behind + 1);
  std::vector<std::uint8_t> expected;
  std::size_t turn = 0;
  for (const std::size_t size : pieces) {
    std::vector<std::uint8_t>& buffer = buffers[turn];
    turn = (turn + 1) % buffers.size();
    buffer.resize(size);
    for (std::size_t i = 0; i < size; ++i) buffer[i] = byte_at(expected.size() + i);
    expected.insert(expected.end(), buffer.begin(), buffer.end());
    writer.append(buffer);
  }
  writer.finish();
  EXPECT_EQ(out.bytes_, expected);
  EXPECT_EQ(out.finished_on_, std::this_thread::get_id());
}

// One piece, many, and empty pieces among them: an empty piece takes a buffer's turn like any
// other, so it must count among the `behind` that free a buffer.
TEST(WriteBehindTest, WritesEveryPieceInOrderFromReusedBuffers) {
  const std::vector<std::vector<std::size_t>> cases = {{},
                                                       {5},
                                                       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                                       {100, 1000, 0, 4096, 0, 0, 7, 65536, 3},
                                                       {3, 0, 3},
                                                       {64, 64, 0, 64, 0, 64, 0, 0, 64}};
  for (const bool threaded : {true, false}) {
    for (const std::size_t behind : {1, 4}) {
      for (const auto& pieces : cases) {
        SCOPED_TRACE(std::to_string(pieces.size()) + " pieces, " + std::to_string(behind) +
                     " behind, " + (threaded ? "threaded" : "in line"));
        check_written_behind(pieces, behind, threaded);
      }
    }
  }
}

// A failure of the sink behind, met on the helper, comes back from a later call, and the sink
// is never finished.
TEST(WriteBehindTest, PassesOnAFailureOfTheSinkBehind) {
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    SlowSink out(3);
    WriteBehind writer(out, 2, threaded);
    const std::vector<std::uint8_t> piece(10, 1);
    const auto feed = [&] {
      for (int i = 0; i < 8; ++i) writer.append(piece);
      writer.finish();
    };
    EXPECT_THROW(feed(), std::runtime_error);
    EXPECT_THROW(writer.finish(), std::runtime_error);
    EXPECT_EQ(out.appends_, 3U);
    EXPECT_EQ(out.finished_on_, std::thread::id());
  }
}

}  // namespace
}  // namespace karvelt::util
