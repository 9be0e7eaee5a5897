// Unpacking a folder package into a folder, refusing every entry that would land outside it.
#ifndef KARVELT_CLI_UNPACK_H_
#define KARVELT_CLI_UNPACK_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace karvelt::cli {

// The archive's next bytes, valid until the next call; empty at the end. May throw, e.g.
// PlaintextReader::next of an item whose file ends early.
using NextChunk = std::function<std::span<const std::uint8_t>()>;

// Unpacks the gzip-compressed tar archive that `next_chunk` yields into `folder` (created when
// missing), restoring modes, times and links. Existing files are replaced only with `force`.
// Entries with an absolute path, a ".." component, a path through a symbolic link, or a link
// whose target lies outside `folder` are refused: CommandError naming the entry, and unpacking
// stops there. Data that is no folder package gives CommandError too.
// An exception thrown by `next_chunk` stops unpacking and reaches the caller unchanged.
void unpack_folder_package(const NextChunk& next_chunk, const std::filesystem::path& folder,
                           bool force);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_UNPACK_H_
