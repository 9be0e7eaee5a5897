#include "karvelt/util/log.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

namespace karvelt::util {
namespace {

// Lines logged on several threads while another thread keeps replacing the sink: every line
// reaches one of the sinks, and none is handed to a sink already destroyed.
TEST(LogTest, SinkReplacedWhileOtherThreadsLogLosesNoLine) {
  constexpr int kLoggers = 3;
  constexpr int kLinesEach = 20000;
  constexpr int kSinks = 5000;
  std::atomic<int> received{0};
  // Holds more than a std::function keeps in place, so that each sink lives on the heap and a
  // call into a destroyed one is a use after free the sanitizer reports.
  const auto make_sink = [&received] {
    return [&received, padding = std::array<int, 32>{}](LogLevel, std::string_view) {
      received.fetch_add(1 + padding[31]);
    };
  };
  set_log_sink(make_sink());
  std::vector<std::thread> loggers;
  for (int t = 0; t < kLoggers; ++t) {
    loggers.emplace_back([] {
      for (int i = 0; i < kLinesEach; ++i) log_line(LogLevel::kInformation, "line");
    });
  }
  for (int i = 0; i < kSinks; ++i) set_log_sink(make_sink());
  for (std::thread& logger : loggers) logger.join();
  set_log_sink({});
  log_line(LogLevel::kInformation, "after the sink was removed");
  EXPECT_EQ(received.load(), kLoggers * kLinesEach);
}

}  // namespace
}  // namespace karvelt::util
