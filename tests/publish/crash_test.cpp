// Publishing and extracting children killed at random moments: after every kill the
// item file deciphers at the row's counter start to one whole published version, no counter value
// was reserved twice and no partial output is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "karvelt/publish/extract_data.h"
#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/util/console.h"
#include "karvelt/util/error.h"
#include "karvelt/util/file_sink.h"
#include "karvelt/util/files.h"
#include "karvelt/util/helpers.h"
#include "tests/publish/crash_rounds.h"
#include "tests/publish/item_reader.h"
#include "tests/support/registry_node.h"

namespace karvelt::publish {
namespace {

using testing::item_data;
using testing::item_row;
using testing::read_text;
using testing::write_text;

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

// Version k of several pieces of the pipeline (1 MiB each): its number, then a letter of k.
std::string version_of_pieces(long k) {
  std::string text = "v" + std::to_string(k) + ":";
  text.resize((std::size_t{3} << 20) + 123, static_cast<char>('a' + k % 26));
  return text;
}

bool is_version_of_pieces(const std::string& data) {
  const auto colon = data.find(':');
  if (data.empty() || data[0] != 'v' || colon == std::string::npos) return false;
  return data == version_of_pieces(std::stol(data.substr(1, colon - 1)));
}

void publish_logged(long first, long count, const std::string& source,
                    std::string (*content)(long) = version_content) {
  testing::log_reservations([&] {
    for (long k = first; k < first + count; ++k) {
      write_text(source, content(k));
      insert_our_data("item", "", source);
    }
  });
}

// Folder packages of versions first, first + 1, ...: the file base/docs/a.txt holds the version.
void package_logged(long first, long count) {
  testing::log_reservations([&] {
    for (long k = first; k < first + count; ++k) {
      write_text("base/docs/a.txt", version_content(k));
      insert_folder("item", "base", "docs", ".*", true);
    }
  });
}

[[noreturn]] void package_versions(long first, long count) {
  // Scratch files must be owner-only whatever the umask; the loosest one shows it.
  ::umask(0);
  testing::run_child([&] { package_logged(first, count); });
}

// The version a folder package holds, when it is whole: the tar member's data.
bool is_published_package(const std::string& data) {
  try {
    const Bytes tar = util::gunzip(as_bytes(data));
    const std::string text(tar.begin(), tar.end());
    const auto start = text.find("v", 512);  // the member's data follows its 512-byte header
    const auto colon = text.find(':', start);
    if (start != 512 || colon == std::string::npos) return false;
    const std::string version = version_content(std::stol(text.substr(513, colon - 513)));
    return text.compare(512, version.size(), version) == 0;
  } catch (const FormatError&) {
    return false;
  }
}

// Runs in a forked child: publishes versions first, first + 1, ... of item "item" from its own
// source file, until killed or `count` versions are done.
[[noreturn]] void publish_versions(long first, long count, const std::string& source) {
  testing::run_child([&] { publish_logged(first, count, source); });
}

class CrashTest : public testing::KillRoundsTest {
 protected:
  // Both outcomes that must hold whatever happened before: the item holds a whole version, as
  // `is_whole` tells, and no counter value was reserved twice.
  void check_item(const std::function<bool(const std::string&)>& is_whole = is_published_version) {
    finish_interrupted_insertion("item");
    const auto row = item_row("item");
    if (!row) {
      // No key was ever stored: whatever was encrypted used a key that is gone.
      testing::forget_ranges("item");
      return;
    }
    EXPECT_TRUE(is_whole(item_data("item")));
    check_ranges("item", row->next_safe_iv);
    check_no_temporaries();
  }
};

TEST_F(CrashTest, KilledPublisherNeverLeavesABrokenItemOrAReusedCounter) {
  kill_loop([] { publish_logged(-4, 4, "src"); },
            [](long round) { publish_versions(round * 1000 + 1, 1000, "src"); },
            [this] { check_item(); });
}

// The packer's scratch files in `folder` (archive, marker and their temporaries) hold the
// folder's data before encryption: none may be open to group or others.
void check_scratch_files_owner_only(const std::filesystem::path& folder) {
  std::error_code none_yet;
  for (const auto& entry : std::filesystem::directory_iterator(folder, none_yet)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    EXPECT_EQ(info.st_mode & 077, 0u) << entry.path();
  }
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code none_yet;
  for (const auto& entry : std::filesystem::directory_iterator(folder, none_yet)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(CrashTest, KilledFolderPackagerNeverLeavesABrokenPackageOrAReusedCounter) {
  std::filesystem::create_directories("base/docs");
  write_text("base/notes.txt", "the user's own");
  long kills_with_leftovers = 0;
  kill_loop([] { package_logged(-4, 4); },
            [](long round) { package_versions(round * 1000 + 1, 1000); },
            [&] {
              check_item(is_published_package);
              // The package is built in the node's scratch folder: nothing ever appears beside
              // the source.
              EXPECT_EQ(names_in("base"), (std::set<std::string>{"docs", "notes.txt"}));
              EXPECT_EQ(read_text("base/notes.txt"), "the user's own");
              check_scratch_files_owner_only("packing");
              // What a kill left there is named by check and removed by the next packaging,
              // of any name.
              std::set<std::string> left;
              for (const std::string& file : interrupted_packings()) left.insert(file);
              std::set<std::string> present;
              for (const std::string& name : names_in("packing")) present.insert("packing/" + name);
              EXPECT_EQ(left, present);
              if (left.empty() || ++kills_with_leftovers % 2 != 0) return;
              insert_folder("other", "base", "docs", ".*", true);
              EXPECT_EQ(names_in("packing"), std::set<std::string>());
            });
  std::cout << "kills that left scratch files: " << kills_with_leftovers << "\n";
}

const std::filesystem::path kExtracted = "out/item";

// Runs in a forked child until killed: publishes new versions, or extracts the item again and
// again into kExtracted as the extract command does.
[[noreturn]] void publish_or_extract(bool extracting, long first) {
  try {
    for (long k = first;; ++k) {
      if (!extracting) {
        publish_logged(k, 1, "src", version_of_pieces);
        continue;
      }
      util::remove_stale_temporaries(kExtracted);
      util::FileSink out = util::FileSink::replacing(
          kExtracted, util::temporary_sibling(kExtracted), {}, {.owner_only = true});
      extract_item("item", out);
      std::filesystem::remove(kExtracted);
    }
  } catch (...) {
    ::_exit(2);
  }
}

std::size_t thread_count(pid_t process) {
  std::error_code error;
  const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(process) + "/task",
                                                  error);
  if (error) return 0;
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Kills `child` at the first moment after `delay` that it runs a second thread: the helper that
// hashes the pieces behind, or the one that briefly compares the stored version's second half.
// Returns false when that never happened within 20 s.
bool kill_while_hashing(pid_t child, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (thread_count(child) < 2) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      return false;
    }
  }
  ::kill(child, SIGKILL);
  return true;
}

// Kills publications and extractions of a several-piece item while the hash of a piece runs on
// the helper thread.
TEST_F(CrashTest, KilledWhileHashingBesideLeavesNoPartialOutputOrReusedCounter) {
  const char* env = std::getenv("KARVELT_CRASH_ROUNDS");
  const long rounds = env != nullptr ? std::max(2L, std::atol(env) / 10) : 16;
  const auto seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_int_distribution<long> delay_us(0, 20000);
  publish_logged(0, 1, "src", version_of_pieces);
  std::filesystem::create_directory("out");
  for (long round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool extracting = round % 2 != 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) publish_or_extract(extracting, (round + 1) * 1000);
    EXPECT_TRUE(kill_while_hashing(child, std::chrono::microseconds(delay_us(rng))));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    check_item(is_version_of_pieces);
    // The digest recorded with the row is the item file's, although it was hashed beside.
    util::BytesSink extracted;
    EXPECT_EQ(extract_item("item", extracted), Verification::kVerified);
    const Bytes& data = extracted.bytes();
    EXPECT_TRUE(is_version_of_pieces({reinterpret_cast<const char*>(data.data()), data.size()}));
    // An extraction that had just ended before the kill landed leaves a whole file, never part.
    if (std::filesystem::exists(kExtracted)) {
      EXPECT_TRUE(is_version_of_pieces(read_text(kExtracted)));
      std::filesystem::remove(kExtracted);
    }
    // What a killed extraction leaves is its temporary, which the next one removes.
    util::remove_stale_temporaries(kExtracted);
    EXPECT_TRUE(std::filesystem::is_empty("out"));
  }
}

TEST_F(CrashTest, TwoProcessesPublishingOneItemTakeTurns) {
  EXPECT_TRUE(testing::run_in_processes(2, [](int i) {
    const long first = 1 + i * 100000L;
    publish_logged(first, 15, "src" + std::to_string(first));
  }));
  check_item();
  EXPECT_GE(testing::logged_ranges().size(), 15u);
}

// Every publication changes the data, so each one is a new version; the counter ranges of all
// 800 never overlap.
TEST_F(CrashTest, EightProcessesPublishingOneItemCountEveryVersion) {
  constexpr int kProcesses = 8;
  constexpr long kVersionsEach = 100;
  publish_logged(0, 1, "src");
  const std::int64_t first_version = item_row("item")->data_version;
  EXPECT_TRUE(testing::run_in_processes(kProcesses, [](int i) {
    publish_logged((i + 1) * 100000L, kVersionsEach, "src" + std::to_string(i + 1));
  }));
  check_item();
  EXPECT_EQ(item_row("item")->data_version, first_version + kProcesses * kVersionsEach);
  EXPECT_EQ(testing::logged_ranges().size(),
            static_cast<std::size_t>(1 + kProcesses * kVersionsEach));
}

}  // namespace
}  // namespace karvelt::publish
