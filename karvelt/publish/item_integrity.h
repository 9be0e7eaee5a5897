// Whether an item file is the one that was published: its length and its hash tree (or, for a
// version recorded before trees, its SHA-256) against those recorded with its version.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_PUBLISH_ITEM_INTEGRITY_H_
#define KARVELT_PUBLISH_ITEM_INTEGRITY_H_

#include <cstdint>
#include <functional>

#include "karvelt/publish/progress_callback.h"
#include "karvelt/store/item_digest.h"

namespace karvelt::publish {

// How far a read-back version could be checked.
enum class Verification {
  kVerified,    // length and tree (or SHA-256) equal those recorded at publication
  kUnverified,  // published before digests were recorded: nothing to compare with
};

// What a check of one item file found.
enum class ItemFileState {
  kIntact,      // verified against its record (or, with `hash` false, of the recorded length)
  kUnverified,  // present, but nothing is recorded for its version
  kMissing,
  kNotRegular,  // a folder, a pipe, a device or a link in its place
  kWrongLength,
  kDamaged,  // the recorded length, other bytes
};

// The state of one item file and, when it is a regular file, its size.
struct ItemFileCheck {
  ItemFileState state;
  std::uint64_t size = 0;
};

// Checks the item file of `version` in the data store against what is recorded for it
// (integrity::VersionCheck), reading it whole unless `hash` is false. Never blocks on a pipe.
// Reads only.
ItemFileCheck check_item_file(const store::OwnedVersion& version, bool hash,
                              const ProgressCallback& progress = {});

}  // namespace karvelt::publish

#endif  // KARVELT_PUBLISH_ITEM_INTEGRITY_H_
