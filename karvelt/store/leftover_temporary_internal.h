// What a writer killed before its rename left under a temporary's name (store/data_store.h names
// the temporaries), settled by one rule for the node's own item files and for held copies. Not
// installed.
#ifndef KARVELT_STORE_LEFTOVER_TEMPORARY_INTERNAL_H_
#define KARVELT_STORE_LEFTOVER_TEMPORARY_INTERNAL_H_

#include <string>

#include "karvelt/util/files.h"

namespace karvelt::store::internal {

// Settles the entry `temporary` of `folder`, left by a killed writer of the file `item_file` in
// the same folder: when `committed` (the row that names the temporary was committed before the
// kill) and it is a regular file of this process's user, it is renamed over `item_file`, because
// it is the version that row speaks of. Anything else is removed: a temporary whose row never was,
// and whatever else lies under a temporary's name, which no writer of this node made: a link
// (the link itself, never its target), another user's file, an empty folder (a folder that holds
// entries fails). The caller flushes `folder` afterwards. REQUIRES: no running writer may still
// write `temporary` (the caller holds the lock that says so).
void settle_leftover_temporary(const util::FileDescriptor& folder, const std::string& temporary,
                               const std::string& item_file, bool committed);

}  // namespace karvelt::store::internal

#endif  // KARVELT_STORE_LEFTOVER_TEMPORARY_INTERNAL_H_
