// Pipe streams with a time limit on every wait: a writer that sends nothing, a reader that takes
// nothing, and either going away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "karvelt/util/pipe_stream_internal.h"

namespace karvelt::util {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLimit = 200ms;

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(ends_), 0); }
  void TearDown() override {
    close_read();
    close_write();
  }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read() { close_end(ends_[0]); }
  void close_write() { close_end(ends_[1]); }

 private:
  static void close_end(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int ends_[2] = {-1, -1};
};

// How long `f` took, checked to have thrown PipeTimeout.
template <typename F>
std::chrono::milliseconds time_out(F&& f) {
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(f(), PipeTimeout);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST_F(PipeTest, AReadWaitsNoLongerThanTheLimit) {
  PipeSource source(read_end(), kLimit);
  const std::chrono::milliseconds waited = time_out([&] { source.next(); });
  EXPECT_GE(waited, kLimit);
  EXPECT_LT(waited, 10 * kLimit);
  // Bytes that come later are read, and the end of the stream is an empty piece.
  ASSERT_EQ(::write(write_end(), "abc", 3), 3);
  const std::span<const std::uint8_t> piece = source.next();
  EXPECT_EQ(std::string(piece.begin(), piece.end()), "abc");
  close_write();
  EXPECT_TRUE(source.next().empty());
  EXPECT_TRUE(source.next().empty());
}

TEST_F(PipeTest, AWriteThatNothingTakesStopsAfterTheLimitWithWhatFitWritten) {
  PipeSink sink(write_end(), kLimit);
  const Bytes bytes(std::size_t{1} << 20, 7);
  time_out([&] { sink.append(bytes); });
  // What fit in the pipe went out whole: the reader finds the bytes, and nothing else.
  PipeSource source(read_end(), kLimit);
  std::size_t waiting = 0;
  for (;;) {
    std::span<const std::uint8_t> piece;
    try {
      piece = source.next();
    } catch (const PipeTimeout&) {
      break;
    }
    for (const std::uint8_t byte : piece) ASSERT_EQ(byte, 7);
    waiting += piece.size();
  }
  EXPECT_GT(waiting, 0U);
  EXPECT_LT(waiting, bytes.size());
  // Room again, yet a reader that once took nothing for the whole limit is not waited for again.
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(sink.append(Bytes(1, 7)), PipeTimeout);
  EXPECT_LT(Clock::now() - start, kLimit);
}

// A finished sink holds no end of the pipe of its own, so the reader sees the stream end as soon
// as the writer's end is closed, not when the sink is dropped.
TEST_F(PipeTest, TheReaderSeesTheEndOnceTheSinkIsFinishedAndItsEndClosed) {
  PipeSink sink(write_end(), kLimit);
  sink.append(Bytes(3, 5));
  sink.finish();
  close_write();
  PipeSource source(read_end(), kLimit);
  EXPECT_EQ(source.next().size(), 3U);
  EXPECT_NO_THROW(EXPECT_TRUE(source.next().empty()));
}

// The limit is on each wait, not on the whole write: a slow reader that keeps taking bytes
// is written to for as long as it takes.
TEST_F(PipeTest, ASlowReaderTakesAWriteLongerThanTheLimit) {
  const Bytes bytes(std::size_t{1} << 20, 9);
  std::size_t taken = 0;
  std::thread reader([&] {
    PipeSource source(read_end(), 10 * kLimit);
    for (std::span<const std::uint8_t> piece = source.next(); !piece.empty();
         piece = source.next()) {
      taken += piece.size();
      std::this_thread::sleep_for(kLimit / 8);
    }
  });
  const Clock::time_point start = Clock::now();
  PipeSink sink(write_end(), kLimit);
  EXPECT_NO_THROW(sink.append(bytes));
  EXPECT_GT(Clock::now() - start, kLimit);
  sink.finish();
  close_write();
  reader.join();
  EXPECT_EQ(taken, bytes.size());
}

TEST_F(PipeTest, AReaderThatWentAwayIsAFailedWriteNotATimeout) {
  standard_output_handle();  // a write without reader fails instead of ending the test
  close_read();
  PipeSink sink(write_end(), kLimit);
  try {
    sink.append(Bytes(10, 1));
    FAIL() << "the write went through";
  } catch (const PipeTimeout&) {
    FAIL() << "a timeout";
  } catch (const PipeError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("pipe write failed: ")) << e.what();
  }
}

}  // namespace
}  // namespace karvelt::util
