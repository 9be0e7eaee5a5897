/*
 * Kills forked children while they reserve counter ranges and checks what they left behind. The
 * range log links the processes: log_reservations has a child append a line per reservation,
 * kill_loop watches the file grow to time its kill, and check_ranges reads it back to look for
 * overlaps. Its path is relative, so parent and children must share a working directory. Lines
 * stay from round to round, which is how a range reused after a kill shows up.
 */
#include "tests/publish/crash_rounds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "karvelt/publish/insert_data_internal.h"
#include "karvelt/util/console.h"

namespace karvelt::testing {
namespace {

constexpr const char* kRangeLog = "ranges.log";
int g_log_fd = -1;

// Appended with one write each, before the range's first byte is encrypted; a kill cannot lose
// a line that the kernel has taken.
void log_range(std::string_view name, std::int64_t start, std::int64_t end) {
  // A reservation of 0 to 512 for "item" becomes "item 0 512". The name must hold no white space,
  // because logged_ranges splits on it.
  const std::string line =
      std::string(name) + " " + std::to_string(start) + " " + std::to_string(end) + "\n";
  // A short write counts as a failure too; in a child, status 3 then fails kill_loop's check of
  // the exit status.
  if (::write(g_log_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::_exit(3);
  }
}

std::uintmax_t log_size() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(kRangeLog, ec);
  // On error file_size returns the largest value, which would pass for a grown log, so a log not
  // yet created counts as empty.
  return ec ? 0 : size;
}

// Waits until the child has logged a reservation beyond `size` bytes of log, or has ended.
void await_reservation(pid_t child, std::uintmax_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log_size() <= size && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

void log_reservations(const std::function<void()>& work) {
  std::ofstream quiet("/dev/null");
  util::set_console(&quiet);
  // O_APPEND puts each write at the current end, so several publishing processes can share the
  // log.
  g_log_fd = ::open(kRangeLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  publish::internal::set_reservation_observer(log_range);
  work();
  publish::internal::set_reservation_observer(nullptr);
  ::close(g_log_fd);
  util::set_console(nullptr);
}

void run_child(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    ::_exit(2);
  }
  ::_exit(0);
}

std::vector<std::pair<std::int64_t, std::int64_t>> logged_ranges(std::string_view name) {
  std::ifstream in(kRangeLog);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::string item;
  std::int64_t start = 0;
  std::int64_t end = 0;
  while (in >> item >> start >> end) {
    if (name.empty() || item == name) ranges.emplace_back(start, end);
  }
  return ranges;
}

void forget_ranges(std::string_view name) {
  std::ifstream in(kRangeLog);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    // The whole first word is compared, so forgetting "item" keeps the lines of "item2".
    if (line.substr(0, line.find(' ')) != name) kept += line + "\n";
  }
  write_text(kRangeLog, kept);
}

void KillRoundsTest::SetUp() {
  // A kill, unlike a power cut, loses nothing the kernel holds, so a memory file system shows
  // the same outcomes and keeps the rounds fast.
  if (std::filesystem::is_directory("/dev/shm")) ::setenv("TEST_TMPDIR", "/dev/shm", 1);
  FreshNodeDatabaseTest::SetUp();
}

void KillRoundsTest::check_ranges(std::string_view name, std::int64_t next_safe_iv) {
  auto ranges = logged_ranges(name);
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LT(ranges[i].first, ranges[i].second);
    // Ranges exclude their end and are sorted, so comparing neighbours is enough: 0-10 then 10-25
    // passes, 0-10 then 8-20 fails.
    if (i > 0) {
      EXPECT_GE(ranges[i].first, ranges[i - 1].second) << "counter values reserved twice";
    }
    EXPECT_LE(ranges[i].second, next_safe_iv);
  }
}

void KillRoundsTest::check_no_temporaries() {
  for (const auto& entry : std::filesystem::directory_iterator("data/local")) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

void KillRoundsTest::kill_loop(const std::function<void()>& warm_up,
                               const std::function<void(long)>& start,
                               const std::function<void()>& check, long default_rounds) {
  const char* env = std::getenv("KARVELT_CRASH_ROUNDS");
  const long rounds = env != nullptr ? std::atol(env) : default_rounds;
  const auto seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto started = std::chrono::steady_clock::now();
  warm_up();
  const auto per_version = (std::chrono::steady_clock::now() - started) / 4;
  // At 2 ms a version the delay is 0 to 3000 microseconds, so a kill can also land in the
  // following version.
  std::uniform_int_distribution<long> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(per_version).count() * 3 / 2);
  long killed = 0;
  long round = 0;
  for (; round < rounds && !HasFailure(); ++round) {
    // Read again each round, because check may have shortened the log through forget_ranges.
    const std::uintmax_t logged = log_size();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // `start` must not return: the child would go on into the parent's code with child == 0, and
    // kill(0, SIGKILL) signals the whole process group.
    if (child == 0) start(round);
    await_reservation(child, logged);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 is accepted because a child may finish its work before the kill lands.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "round " << round << " status " << status;
    if (WIFSIGNALED(status)) ++killed;
    SCOPED_TRACE("round " + std::to_string(round));
    check();
  }
  // The range count includes the warm-up's and leaves out those forgotten.
  std::cout << "rounds " << round << ", children killed " << killed << ", ranges reserved "
            << logged_ranges().size() << "\n";
}

}  // namespace karvelt::testing
