// Unpacking a folder package into a folder, refusing every entry that would land outside it.
#ifndef KARVELT_CLI_UNPACK_H_
#define KARVELT_CLI_UNPACK_H_

#include <filesystem>

#include "cli/item_reader.h"

namespace karvelt::cli {

// Unpacks the gzip-compressed tar archive that `plaintext` yields into `folder` (created when
// missing), restoring modes, times and links. Existing files are replaced only with `force`.
// Entries with an absolute path, a ".." component, a path through a symbolic link, or a link
// whose target lies outside `folder` are refused: CommandError naming the entry, and unpacking
// stops there. Data that is no folder package gives CommandError too.
void unpack_folder_package(PlaintextReader& plaintext, const std::filesystem::path& folder,
                           bool force);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_UNPACK_H_
