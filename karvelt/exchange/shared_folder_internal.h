// The folders of held copies and the lock that orders every change of them. Not installed.
#ifndef KARVELT_EXCHANGE_SHARED_FOLDER_INTERNAL_H_
#define KARVELT_EXCHANGE_SHARED_FOLDER_INTERNAL_H_

#include <cstdint>
#include <filesystem>

#include "karvelt/util/files.h"

namespace karvelt::exchange::internal {

// `data/<folder>/` in the module directory.
std::filesystem::path owner_folder(std::int64_t folder);

// Holds data/.shared.lock exclusively (creating data/ when missing) until the descriptor is
// dropped.
util::FileDescriptor lock_shared_data();

// REQUIRES: the lock of lock_shared_data is held. Finishes what interrupted receptions left in
// every owner folder: a temporary `<name>.aes.<version>.tmp` whose version the row already holds
// was committed and is renamed into place; any other is removed.
void settle_interrupted_receptions();

}  // namespace karvelt::exchange::internal

#endif  // KARVELT_EXCHANGE_SHARED_FOLDER_INTERNAL_H_
