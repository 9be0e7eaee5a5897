// Unpacking a folder package into a folder: faithful, never writing through a link, all or
// nothing. Not installed: the extract command reaches it through the library's sources.
#ifndef KARVELT_FOLDER_ARCHIVE_FOLDER_UNPACK_INTERNAL_H_
#define KARVELT_FOLDER_ARCHIVE_FOLDER_UNPACK_INTERNAL_H_

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "karvelt/util/byte_source.h"

namespace karvelt::folder_archive::internal {

// Entries the unpack passed over on purpose, one line each naming the entry, e.g.
// "skipped FIFO \"album/pipe\"" / "skipped device \"album/mem\"" / "skipped socket ...".
struct UnpackReport {
  std::vector<std::string> skipped;
};

// Unpacks the gzip-compressed tar archive read from `archive` into the folder `dir` (created
// with its parents when missing, and removed again when the unpack fails). Reads `archive` to its
// very end (after the tar end blocks, it keeps calling next() until it returns empty) so the caller
// can hash every byte, then calls `before_moves` (when set; the caller verifies the data there and
// may throw), then moves the staged entries into place.
//
// Entries are first made in a staging folder inside `dir` (".karvelt-unpack.tmp-<pid>-<random>",
// owner-only), each one beneath it by a walk that never follows a link:
// - symbolic links are made with their archived target unchanged, whatever it names;
// - a path that is absolute, holds "..", or runs through a link or file made earlier is refused;
// - a hard link must name an entry made earlier from this archive;
// - device nodes, FIFOs and sockets are skipped and listed in the report;
// - files get their permission bits (set-id and sticky bits dropped) and modification time once
//   their content is written and flushed; explicit folder entries get their permission bits
//   once everything is in place; owners are not restored.
// Then staged folders are merged into existing folders of `dir`, anything else is renamed into
// place. Existing non-folder entries are refused, all checked before the first move, unless
// `force`: a file or link (the link itself, never what it names) is then replaced. An existing
// folder is never replaced by a non-folder. A staging folder left by a killed unpack is removed.
//
// Throws ArchiveError: "not a folder package: <reason>", "refused archive entry \"<name>\":
// <reason>", "cannot read \"<name>\": <reason>", "cannot write \"<name>\": <reason>", "will not
// overwrite existing file <absolute path> (use --force)". Exceptions of `archive` and
// `before_moves` reach the caller unchanged. On any throw before the moves, `dir` has gained
// nothing, and the folders the unpack made for it are gone; a failure during the moves (a disk
// failing) can leave part of the entries moved.
UnpackReport unpack_folder_package(util::ByteSource& archive, const std::filesystem::path& dir,
                                   bool force, const std::function<void()>& before_moves = {});

}  // namespace karvelt::folder_archive::internal

#endif  // KARVELT_FOLDER_ARCHIVE_FOLDER_UNPACK_INTERNAL_H_
