// The node's health: what is wrong, and what to do about it.
#ifndef KARVELT_CLI_HEALTH_CHECKS_H_
#define KARVELT_CLI_HEALTH_CHECKS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "karvelt/publish/item_integrity.h"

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
  std::int64_t fingers = 0;  // of the current version
  std::int64_t stale = 0;    // of older versions, which do not count
  std::int64_t wanted = 0;
};

struct HealthReport {
  std::vector<CheckResult> checks;
  // Most missing fingers first.
  std::vector<UnderReplicatedItem> under_replicated;
  // What a person may want to know that is no problem (items that cannot be verified).
  std::vector<std::string> notes;

  // No check found a problem. Fewer copies than wanted is what every new node has: a warning,
  // and a problem only when `strict`.
  bool healthy(bool strict) const;
};

// Runs every check on the node folder entered: the database's integrity check; the identity key
// pair stored, importable, its halves belonging together and equal to the key files; owner-only
// modes of the database and "secret_key"; every owned item's file present, a regular file, of a
// size its counter range allows and, where a digest was recorded, of that length and (unless
// `quick`) SHA-256, with the advice to restore it from a node holding its current version when one
// is known; copies that failed their last audit; leftovers of interrupted publications, and of
// interrupted receptions of peers' copies and restores; fingers of the current version below the
// wanted count.
// `progress` hears of the item file bytes hashed. Reads only: nothing is repaired.
HealthReport check_node(bool quick, const publish::ProgressCallback& progress = {});

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_HEALTH_CHECKS_H_
