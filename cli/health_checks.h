// The node's health: what is wrong, and what to do about it.
#ifndef KARVELT_CLI_HEALTH_CHECKS_H_
#define KARVELT_CLI_HEALTH_CHECKS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace karvelt::cli {

// One check and the problems it found (none when it passed). Each problem is one sentence a
// person can act on.
struct CheckResult {
  std::string name;
  std::vector<std::string> problems;
};

// An owned item with fewer current fingers (copies at the newest version) than it wants.
struct UnderReplicatedItem {
  std::string name;
  std::int64_t fingers = 0;
  std::int64_t wanted = 0;
};

struct HealthReport {
  std::vector<CheckResult> checks;
  // Most missing fingers first.
  std::vector<UnderReplicatedItem> under_replicated;

  bool healthy() const;
};

// Runs every check on the node folder entered: the database's integrity check; the identity key
// pair stored, importable, its halves belonging together and equal to the key files; owner-only
// modes of the database and "secret_key"; every owned item's file present and of a size its
// counter range allows; leftovers of interrupted publications; fingers below the wanted count.
// Reads only: nothing is repaired.
HealthReport check_node();

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_HEALTH_CHECKS_H_
