// A child process running this test program: its output ends when it does, its exit status comes
// back, and none of the pipe ends stays open in this process once it is waited for or dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "karvelt/util/child_process_internal.h"
#include "karvelt/util/executable_path.h"
#include "karvelt/util/pipe_stream_internal.h"
#include "tests/util/open_descriptors.h"

namespace karvelt::util {
namespace {

using namespace std::chrono_literals;
using testing::open_descriptors;

constexpr std::chrono::milliseconds kLimit = 20s;

// Everything the child writes until its output ends; PipeTimeout when it never ends, as when a
// copy of the writing end stays open in this process.
std::string read_to_end(const ChildProcess& child) {
  PipeSource source(child.output(), kLimit);
  std::string text;
  for (auto piece = source.next(); !piece.empty(); piece = source.next()) {
    text.append(piece.begin(), piece.end());
  }
  return text;
}

TEST(ChildProcessTest, ItsOutputEndsWithItAndItsStatusComesBack) {
  const auto before = open_descriptors();
  {
    ChildProcess child = ChildProcess::start(executable_path(), {"--gtest_list_tests"});
    EXPECT_NE(read_to_end(child).find("ItsOutputEndsWithItAndItsStatusComesBack"),
              std::string::npos);
    EXPECT_EQ(child.wait(kLimit), std::optional<int>(0));
    EXPECT_EQ(open_descriptors(), before);
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ChildProcessTest, DroppingOneUnwaitedLeavesNoPipeEndOpen) {
  const auto before = open_descriptors();
  {
    ChildProcess started = ChildProcess::start(executable_path(), {"--gtest_list_tests"});
    const ChildProcess moved = std::move(started);
    EXPECT_NE(open_descriptors(), before);
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace karvelt::util
