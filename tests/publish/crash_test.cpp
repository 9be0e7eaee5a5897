// Publishing children killed at random moments: after every kill the item file deciphers at the
// row's counter start to one whole published version, and no counter value was reserved twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "publish/insert_data.h"
#include "publish/insert_data_internal.h"
#include "store/generate_database.h"
#include "tests/publish/item_reader.h"
#include "tests/support/node_dir.h"
#include "util/console.h"

namespace karvelt::publish {
namespace {

using testing::item_data;
using testing::item_row;
using testing::write_text;

constexpr const char* kRangeLog = "ranges.log";
int g_log_fd = -1;

// Version k: its number, then bytes derived from it, of a length that changes with k (some
// versions share a length, so the unchanged test also deciphers).
std::string version_content(long k) {
  std::string text = "v" + std::to_string(k) + ":";
  const std::size_t length = 1000 + static_cast<std::size_t>((k + 4) % 4) * 40000;
  std::minstd_rand gen(static_cast<unsigned>(k));
  while (text.size() < length) text += static_cast<char>('a' + gen() % 26);
  return text;
}

bool is_published_version(const std::string& data) {
  const auto colon = data.find(':');
  if (data.empty() || data[0] != 'v' || colon == std::string::npos) return false;
  return data == version_content(std::stol(data.substr(1, colon - 1)));
}

// Appended with one write each, before the range's first byte is encrypted; a kill cannot lose
// a line that the kernel has taken.
void log_range(std::int64_t start, std::int64_t end) {
  const std::string line = std::to_string(start) + " " + std::to_string(end) + "\n";
  if (::write(g_log_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::_exit(3);
  }
}

void publish_logged(long first, long count, const std::string& source) {
  std::ofstream quiet("/dev/null");
  util::set_console(&quiet);
  g_log_fd = ::open(kRangeLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  internal::set_reservation_observer(log_range);
  for (long k = first; k < first + count; ++k) {
    write_text(source, version_content(k));
    insert_our_data("item", "", source);
  }
  internal::set_reservation_observer(nullptr);
  ::close(g_log_fd);
  util::set_console(nullptr);
}

// Runs in a forked child: publishes versions first, first + 1, ... of item "item" from its own
// source file, until killed or `count` versions are done.
[[noreturn]] void publish_versions(long first, long count, const std::string& source) {
  try {
    publish_logged(first, count, source);
  } catch (...) {
    ::_exit(2);
  }
  ::_exit(0);
}

std::uintmax_t log_size() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(kRangeLog, ec);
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

std::vector<std::pair<std::int64_t, std::int64_t>> logged_ranges() {
  std::ifstream in(kRangeLog);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::int64_t start = 0;
  std::int64_t end = 0;
  while (in >> start >> end) ranges.emplace_back(start, end);
  return ranges;
}

class CrashTest : public testing::NodeDirTest {
 protected:
  void SetUp() override {
    // A kill, unlike a power cut, loses nothing the kernel holds, so a memory file system shows
    // the same outcomes and keeps the rounds fast.
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TEST_TMPDIR", "/dev/shm", 1);
    NodeDirTest::SetUp();
    store::create_software_database();
    take_output();
  }

  // Both outcomes that must hold whatever happened before.
  void check_item() {
    finish_interrupted_insertion("item");
    const auto row = item_row("item");
    if (!row) {
      // No key was ever stored: whatever was encrypted used a key that is gone.
      std::filesystem::remove(kRangeLog);
      return;
    }
    EXPECT_TRUE(is_published_version(item_data("item")));
    auto ranges = logged_ranges();
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LT(ranges[i].first, ranges[i].second);
      if (i > 0) {
        EXPECT_GE(ranges[i].first, ranges[i - 1].second) << "counter values reserved twice";
      }
      EXPECT_LE(ranges[i].second, row->next_safe_iv);
    }
    for (const auto& entry : std::filesystem::directory_iterator("data/local")) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
};

TEST_F(CrashTest, KilledPublisherNeverLeavesABrokenItemOrAReusedCounter) {
  const char* env = std::getenv("KARVELT_CRASH_ROUNDS");
  const long rounds = env != nullptr ? std::atol(env) : 200;
  const auto seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The item exists before the first kill, and the time one version takes here sets the window:
  // the kill comes at a random moment after the child's first reservation, within about one
  // publication (encrypting, flushing, committing, renaming or starting the next version).
  const auto started = std::chrono::steady_clock::now();
  publish_logged(-4, 4, "src");
  const auto per_version = (std::chrono::steady_clock::now() - started) / 4;
  std::uniform_int_distribution<long> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(per_version).count() * 3 / 2);
  for (long round = 0; round < rounds && !HasFailure(); ++round) {
    const std::uintmax_t logged = log_size();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) publish_versions(round * 1000 + 1, 1000, "src");
    await_reservation(child, logged);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "round " << round << " status " << status;
    SCOPED_TRACE("round " + std::to_string(round));
    check_item();
  }
}

TEST_F(CrashTest, TwoProcessesPublishingOneItemTakeTurns) {
  std::vector<pid_t> children;
  for (long first : {1L, 100001L}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) publish_versions(first, 15, "src" + std::to_string(first));
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  check_item();
  EXPECT_GE(logged_ranges().size(), 15u);
}
}  // namespace
}  // namespace karvelt::publish
