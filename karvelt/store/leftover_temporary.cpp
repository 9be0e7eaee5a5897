#include "karvelt/store/leftover_temporary_internal.h"
#include "karvelt/util/beneath_internal.h"

namespace karvelt::store::internal {

void settle_leftover_temporary(const util::FileDescriptor& folder, const std::string& temporary,
                               const std::string& item_file, bool committed) {
  // Only a regular file of this user can be what this node's own writer wrote: a link renamed
  // into place would make every later read go where its maker pointed it, and another user's
  // file would be served as this node's version.
  if (committed && util::is_own_regular_entry(folder, temporary)) {
    util::move_entry(folder, temporary, folder, item_file, true);
  } else if (util::entry_kind(folder, temporary) == util::EntryKind::kFolder) {
    util::remove_empty_folder(folder, temporary);
  } else {
    util::remove_entry(folder, temporary);
  }
}

}  // namespace karvelt::store::internal
