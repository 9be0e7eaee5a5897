// The folders of held copies, opened one name at a time without following a link, and the lock
// that orders every change of them. Not installed.
#ifndef KARVELT_EXCHANGE_SHARED_FOLDER_INTERNAL_H_
#define KARVELT_EXCHANGE_SHARED_FOLDER_INTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "karvelt/util/files.h"

namespace karvelt::exchange::internal {

// `data/<folder>/` in the module directory, as a path (for callers that name it).
std::filesystem::path owner_folder(std::int64_t folder);

// data/ of the module directory, open. The node's own data/ may be a symbolic link (to another
// disk, say); in another node's folder (store::module_folder_is_foreign) it never is: a link
// there fails with ELOOP. `create`: made owner-only when missing; otherwise nullopt when missing.
// Failures throw std::filesystem::filesystem_error naming the folder.
std::optional<util::FileDescriptor> open_shared_root(bool create);

// The folder of owner `number` beneath `root`, never through a link (ELOOP, naming it); made
// (0700) when missing with `create`, nullopt when missing without.
std::optional<util::FileDescriptor> open_owner_folder(const util::FileDescriptor& root,
                                                      std::int64_t number, bool create);

// The folder beside an owner's copies that holds their trees, data/<n>/.trees/: the tree of the
// copy `<name>.aes` is `.trees/<name>.aes`, and the tree of a reception
// `.trees/<name>.aes.<v>.tmp`, the copy's own names, so that they are settled by the same rule. No
// copy is named so: a copy's name ends in ".aes".
inline constexpr const char* kTreeFolderName = ".trees";

// The tree folder beneath the owner folder `folder` (of `number`), never through a link; made
// (0700) when missing with `create`, nullopt when missing without.
std::optional<util::FileDescriptor> open_tree_folder(const util::FileDescriptor& folder,
                                                     std::int64_t number, bool create);

// Holds data/.shared.lock (beneath `root`) exclusively until the descriptor is dropped. A link,
// FIFO or anything but a regular file in its place fails at once, never waited on.
util::FileDescriptor lock_shared_data(const util::FileDescriptor& root);

// Receptions still running, found while settling: their temporaries, in all and by owner folder.
struct LiveReceptions {
  std::int64_t total = 0;
  std::map<std::int64_t, std::int64_t> by_folder;
};

// REQUIRES: the lock of lock_shared_data is held. Finishes what interrupted receptions left in
// every owner folder, by the rule of store::internal::settle_leftover_temporary: a temporary
// `<name>.aes.<version>.tmp` whose version the row already holds was committed and, when it is
// a regular file of this process's user, is renamed into place; any other is removed. A
// temporary whose lock a running reception holds is passed over and counted; a link or anything
// but a regular file under a temporary's name has no lock to take and is left alone. The trees
// beside the copies are settled by the same rule in each owner's tree folder, and not counted.
LiveReceptions settle_interrupted_receptions(const util::FileDescriptor& root);

// The temporaries of receptions that no longer run, as "data/<n>/<file>" texts, changing
// nothing: what the next settling finishes or removes.
std::vector<std::string> ended_reception_temporaries();

}  // namespace karvelt::exchange::internal

#endif  // KARVELT_EXCHANGE_SHARED_FOLDER_INTERNAL_H_
