// Test helpers for the kill loops: children that reserve counter ranges (logged, one write each,
// before a range's first byte is encrypted) are killed at random moments, and after each kill
// the logged ranges show whether a counter value was reserved twice.
#ifndef KARVELT_TESTS_PUBLISH_CRASH_ROUNDS_H_
#define KARVELT_TESTS_PUBLISH_CRASH_ROUNDS_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/fresh_node_database.h"

namespace karvelt::testing {

// Runs `work` with the console quiet and every counter reservation appended to the range log.
void log_reservations(const std::function<void()>& work);

// For a forked child: runs `work`, then ends with status 0, or 2 when it threw.
[[noreturn]] void run_child(const std::function<void()>& work);

// The logged ranges of item `name`, or of every item.
std::vector<std::pair<std::int64_t, std::int64_t>> logged_ranges(std::string_view name = {});

// Drops the logged ranges of item `name`: the key they were reserved under was never stored.
void forget_ranges(std::string_view name);

// A fresh node database on a memory file system where there is one.
class KillRoundsTest : public FreshNodeDatabaseTest {
 protected:
  void SetUp() override;

  // No counter value under the item's key was reserved twice, and none beyond the stored limit.
  static void check_ranges(std::string_view name, std::int64_t next_safe_iv);

  // No temporary is left in data/local.
  static void check_no_temporaries();

  // Kills a child started by `start(round)` at a random moment after its first reservation,
  // within about one version's time (`warm_up` publishes four and sets it), then checks.
  // KARVELT_CRASH_ROUNDS, when set, replaces `default_rounds`.
  void kill_loop(const std::function<void()>& warm_up, const std::function<void(long)>& start,
                 const std::function<void()>& check, long default_rounds = 200);
};

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_PUBLISH_CRASH_ROUNDS_H_
