/*
 * Exercises the decision to take or refuse a peer's file offered against one of ours, just below
 * and just past each limit. The fixture lays out a node folder with a known number of bytes in use
 * and collects log lines. Each test writes settings into the node database, asks for a decision on
 * two sizes, then compares the answer with the log and the console. The tests run in this order:
 * free space, largest file, then the small-file and policy test, so an offer that fails several is
 * reported under the first.
 */
#include "karvelt/publish/accept_swicharoo.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/store/swicharoo_refusal.h"
#include "karvelt/util/log.h"
#include "tests/support/registry_node.h"

namespace karvelt::publish {
namespace {

constexpr std::string_view kFull = "Listener: Swicharoo denied because we are full";
constexpr std::string_view kTooBig = "Listener: Swicharoo denied because their file is too big";
constexpr std::string_view kTwice =
    "Listener: Swicharoo denied because their file is more than twice ours";

// Shared files in use in every case: one file of this many bytes in an
// owner's folder, plus an owned item file that must not count.
constexpr std::int64_t kShared = 1000;
constexpr std::int64_t kMiB = 1024 * 1024;

// Level and text are compared together, so matching the whole vector also proves that exactly one
// line was logged, at the expected level.
struct LogEntry {
  util::LogLevel level;
  std::string line;
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

class AcceptSwicharooTest : public testing::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    std::filesystem::create_directories("data/1");
    std::filesystem::create_directories("data/local");
    testing::write_text("data/1/shared", std::string(kShared, 's'));
    testing::write_text("data/local/mine.aes", std::string(5000, 'o'));
    // The line arrives as a view, so it is copied into a string that lasts until the test compares
    // it.
    util::set_log_sink([this](util::LogLevel level, std::string_view line) {
      log_.push_back({level, std::string(line)});
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is removed before the fixture goes; a line logged
    // later would otherwise be pushed into a destroyed log_.
    util::set_log_sink(nullptr);
    RegistryTest::TearDown();
  }

  // Changes an existing row only: after a test deletes the row, this call would set nothing.
  static void set_int(std::string_view name, std::int64_t value) {
    store::update("UPDATE configuration_int SET value = ? WHERE name = ?",
                  {value, std::string(name)});
  }
  static void set_policy(std::string_view policy) {
    store::update("UPDATE configuration_string SET value = ? WHERE name = 'swicharoo_policy'",
                  {std::string(policy)});
  }

  std::vector<LogEntry> log_;
};

// Limits are inclusive. With 1 MiB allowed and 1000 bytes in use, an offer of 1047576 bytes fills
// the space exactly and is taken, and 1047577 is refused. In the same way 1024 passes a 1 KiB file
// limit and 1025 does not, and 400 passes against 200 of ours where 401 fails.
TEST_F(AcceptSwicharooTest, DecisionBoundaries) {
  struct Case {
    std::string_view what;
    std::string_view policy;
    std::int64_t max_storage_mb;
    std::int64_t file_maxsize_kb;
    std::int64_t minsize_accept_all;
    std::int64_t mine;
    std::int64_t theirs;
    bool logging;
    // Kept apart from the logged text because a refusal with logging off is still a refusal, with
    // nothing in the log.
    bool accepted;
    std::string_view logged;  // empty: nothing reaches the log
  };
  // Added to the 1000 bytes in use, this size would overflow a signed 64-bit sum; the case
  // requires a refusal as full, not a wrapped total that seems to fit.
  constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max();
  // Only the exact text MAX_DOUBLE brings in the twice-ours test; other texts, even in lower case,
  // grant. A limit of 0 is taken as it is and not replaced by a default, so with no space allowed
  // even an empty offer is refused, the 1000 bytes in use being over already.
  const Case cases[] = {
      {"space exactly full", "GRANT_ALL", 1, 65536, 65536, 1, kMiB - kShared, true, true, ""},
      {"space one past", "GRANT_ALL", 1, 65536, 65536, 1, kMiB - kShared + 1, true, false, kFull},
      {"space one past, quiet", "GRANT_ALL", 1, 65536, 65536, 1, kMiB - kShared + 1, false, false,
       ""},
      {"space under MAX_DOUBLE", "MAX_DOUBLE", 1, 65536, 0, kMiB, kMiB - kShared + 1, true, false,
       kFull},
      {"largest file", "GRANT_ALL", 16384, 1, 65536, 1, 1024, true, true, ""},
      {"largest file plus one", "GRANT_ALL", 16384, 1, 0, 1, 1025, true, false, kTooBig},
      {"too big under any policy", "OTHER", 16384, 1, 65536, 1, 1025, true, false, kTooBig},
      {"too big, quiet", "MAX_DOUBLE", 16384, 1, 0, 1, 1025, false, false, ""},
      {"full is tested first", "GRANT_ALL", 1, 1, 0, 1, 2 * kMiB, true, false, kFull},
      {"peer claims the largest size", "GRANT_ALL", 16384, 65536, 0, 1, kBig, true, false, kFull},
      {"twice ours", "MAX_DOUBLE", 16384, 65536, 100, 200, 400, true, true, ""},
      {"twice ours plus one", "MAX_DOUBLE", 16384, 65536, 100, 200, 401, true, false, kTwice},
      {"twice ours plus one, quiet", "MAX_DOUBLE", 16384, 65536, 100, 200, 401, false, false, ""},
      {"small file, any size of ours", "MAX_DOUBLE", 16384, 65536, 100, 1, 100, true, true, ""},
      {"small file plus one", "MAX_DOUBLE", 16384, 65536, 100, 1, 101, true, false, kTwice},
      {"GRANT_ALL above the small size", "GRANT_ALL", 16384, 65536, 100, 1, 5000, true, true, ""},
      {"another policy text", "max_double", 16384, 65536, 100, 1, 5000, true, true, ""},
      {"limits of 0 stand", "MAX_DOUBLE", 16384, 0, 0, 0, 1, true, false, kTooBig},
      {"no space at all", "GRANT_ALL", 0, 65536, 65536, 1, 0, true, false, kFull},
  };
  // The cases share one database, so each writes all four settings and clears the log; nothing
  // carries over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_policy(c.policy);
    set_int("max_storage_space_other_mb", c.max_storage_mb);
    set_int("swicharoo_file_maxsize_kb", c.file_maxsize_kb);
    set_int("swicharoo_minsize_accept_all", c.minsize_accept_all);
    log_.clear();
    EXPECT_EQ(do_accept_swicharoo(c.mine, c.theirs, c.logging), c.accepted);
    if (c.logged.empty()) {
      EXPECT_TRUE(log_.empty());
    } else {
      EXPECT_EQ(log_,
                (std::vector<LogEntry>{{util::LogLevel::kInformation, std::string(c.logged)}}));
    }
    // The decision never speaks on the console, refusing or not.
    EXPECT_EQ(take_output(), "");
  }
}

// The refusal comes back as a value with the figures that stop it, a limit at its default said so,
// and one sentence tells it; the value names the test the logged line names.
TEST_F(AcceptSwicharooTest, ADenialNamesTheTestItsFiguresAndADefaultLimit) {
  struct Case {
    std::string_view what;
    std::string_view policy;
    std::int64_t max_storage_mb;
    std::int64_t file_maxsize_kb;
    std::int64_t theirs;
    // In order: the test that failed, the size offered, our size, the limit, whether that limit is
    // the default, and the bytes in use, which stay 0 unless space was the reason.
    store::SwicharooDenial want;
    std::string_view text;
  };
  using store::SwicharooRefusal;
  // A limit counts as the default by its value: 65536 is written explicitly here and is still
  // reported so. Sizes in the sentence are rounded, so 64 MiB and one byte reads as 64 MegaBytes.
  // The 16 GiB offer breaks the file limit too, but space is tested first.
  const Case cases[] = {
      {"the default largest file",
       "GRANT_ALL",
       16384,
       65536,
       64 * kMiB + 1,
       {SwicharooRefusal::kTooBig, 64 * kMiB + 1, 300, 65536, true, 0},
       "a file of 64 MegaBytes is above the largest copy the other node takes "
       "(swicharoo_file_maxsize_kb 65536, the default)"},
      {"a largest file set",
       "GRANT_ALL",
       16384,
       1,
       1025,
       {SwicharooRefusal::kTooBig, 1025, 300, 1, false, 0},
       "a file of 1 KiloBytes is above the largest copy the other node takes "
       "(swicharoo_file_maxsize_kb 1)"},
      {"the default space",
       "GRANT_ALL",
       16384,
       65536,
       16384 * kMiB,
       {SwicharooRefusal::kFull, 16384 * kMiB, 300, 16384, true, kShared},
       "a file of 16 GigaBytes does not fit in the space the other node keeps for copies "
       "(max_storage_space_other_mb 16384, the default, 1000 Bytes in use)"},
      {"twice the file offered",
       "MAX_DOUBLE",
       16384,
       65536,
       601,
       {SwicharooRefusal::kMoreThanTwice, 601, 300, 0, false, 0},
       "a file of 601 Bytes is more than twice the file the other node offers, of 300 Bytes "
       "(swicharoo_policy MAX_DOUBLE)"},
  };
  // With 0, an offer of 601 bytes cannot pass as a small file, so the last case reaches the
  // twice-ours test.
  set_int("swicharoo_minsize_accept_all", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_policy(c.policy);
    set_int("max_storage_space_other_mb", c.max_storage_mb);
    set_int("swicharoo_file_maxsize_kb", c.file_maxsize_kb);
    const std::optional<store::SwicharooDenial> denial =
        store::internal::SwicharooDecision().denial(300, c.theirs);
    // Stops the test here when there is no denial, since the lines below dereference it.
    ASSERT_TRUE(denial);
    EXPECT_EQ(*denial, c.want);
    EXPECT_EQ(store::describe_denial(*denial, "the other node"), c.text);
    EXPECT_EQ(store::internal::SwicharooDecision().refusal(300, c.theirs),
              store::refusal_line(c.want.refusal));
  }
  // Relies on the settings left by the last case, MAX_DOUBLE with a small size of 0: 600 is
  // exactly twice 300 and is not denied.
  EXPECT_FALSE(store::internal::SwicharooDecision().denial(300, 600));
}

TEST_F(AcceptSwicharooTest, LoggingIsOnUnlessTurnedOff) {
  set_int("swicharoo_file_maxsize_kb", 1);
  EXPECT_FALSE(do_accept_swicharoo(1, 1025));
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(AcceptSwicharooTest, WithoutSinkRefusalsGoNowhere) {
  util::set_log_sink(nullptr);
  set_int("swicharoo_file_maxsize_kb", 1);
  EXPECT_FALSE(do_accept_swicharoo(1, 1025));
  EXPECT_EQ(take_output(), "");
}

// The unusable text row is read although the integer row of that name is still there, and it leads
// to the default with a warning, as the deleted row does.
TEST_F(AcceptSwicharooTest, MissingOrNonNumericSettingTakesTheNewDatabaseValue) {
  store::update("DELETE FROM configuration_int WHERE name = 'max_storage_space_other_mb'");
  store::insert(
      "INSERT INTO configuration_string (name, value) VALUES ('swicharoo_file_maxsize_kb', "
      "'lots')");
  // 16384 MiB of space and 65536 KiB per file stand in for the two.
  EXPECT_TRUE(do_accept_swicharoo(1, 64 * kMiB));
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{
                "#WARNING, could not find information in config file, uses default value[ 16384 "
                "], entry missing= max_storage_space_other_mb",
                "#WARNING, could not find information in config file, uses default value[ 65536 "
                "], entry missing= swicharoo_file_maxsize_kb"}));
  EXPECT_FALSE(do_accept_swicharoo(1, 64 * kMiB + 1));
}

// Unlike a missing row, a missing database gives no warning. The single log entry belongs to the
// second offer, one byte over 64 MiB.
TEST_F(AcceptSwicharooTest, WithoutNodeDatabaseTheNewDatabaseValuesHoldSilently) {
  std::filesystem::remove("karvelt.db");
  EXPECT_TRUE(do_accept_swicharoo(1, 64 * kMiB));
  EXPECT_FALSE(do_accept_swicharoo(1, 64 * kMiB + 1));
  EXPECT_EQ(take_output(), "");
  EXPECT_EQ(log_.size(), 1u);
}

// The integer row stays in place, so the text row has to win: 2 KiB takes 2048 bytes and refuses
// 2049.
TEST_F(AcceptSwicharooTest, TextSettingHoldingANumberIsThatNumber) {
  store::insert(
      "INSERT INTO configuration_string (name, value) VALUES ('swicharoo_file_maxsize_kb', '2')");
  EXPECT_TRUE(do_accept_swicharoo(1, 2048));
  EXPECT_FALSE(do_accept_swicharoo(1, 2049));
  EXPECT_EQ(take_output(), "");
}

// The warning about the missing policy row serves as the probe: silence at 100 bytes shows the
// policy was not read, and the warning at 101 shows it was.
TEST_F(AcceptSwicharooTest, PolicyIsReadOnlyWhenTheSizeTestFails) {
  store::update("DELETE FROM configuration_string WHERE name = 'swicharoo_policy'");
  set_int("swicharoo_minsize_accept_all", 100);
  EXPECT_TRUE(auto_accept_small_file_for_swicharoo(100));
  EXPECT_EQ(take_output(), "");
  // A missing policy reads as GRANT_ALL.
  EXPECT_TRUE(auto_accept_small_file_for_swicharoo(101));
  EXPECT_EQ(take_output(),
            "#WARNING, could not find information in config file, uses default value[ GRANT_ALL "
            "], entry missing= swicharoo_policy\n");
  store::insert(
      "INSERT INTO configuration_string (name, value) VALUES ('swicharoo_policy', 'MAX_DOUBLE')");
  // False means only that the offer is not waved through; this call gets no size of ours, so the
  // twice-ours comparison is not part of it.
  EXPECT_FALSE(auto_accept_small_file_for_swicharoo(101));
}

TEST_F(AcceptSwicharooTest, StorageSpaceCountsSharedFilesOnly) {
  set_int("max_storage_space_other_mb", 1);
  EXPECT_TRUE(storage_space_enough_for_swicharoo(kMiB - kShared));
  EXPECT_FALSE(storage_space_enough_for_swicharoo(kMiB - kShared + 1));
  // With the shared file gone the full 1 MiB fits, though the 5000-byte item file in data/local
  // remains.
  std::filesystem::remove("data/1/shared");
  EXPECT_TRUE(storage_space_enough_for_swicharoo(kMiB));
}

}  // namespace
}  // namespace karvelt::publish
