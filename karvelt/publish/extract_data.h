// Getting data back: an owned item's current version deciphered, verified and delivered.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection and takes the item's lock file, held per open file, so that the threads of
// one process exclude each other as processes do.
#ifndef KARVELT_PUBLISH_EXTRACT_DATA_H_
#define KARVELT_PUBLISH_EXTRACT_DATA_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/integrity/version_check.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/error.h"

namespace karvelt::publish {

// An owned item that cannot be read back: no such item, a stored key that is not 64 hex digits,
// an item file that is missing, not a regular file or shorter than its random prefix, or an
// interrupted publication that only a writer may finish.
class ExtractError : public Error {
 public:
  using Error::Error;
};

// Writes the current version of the owned item `name` into `out`: finishes an interrupted
// insertion of the name first (when the node can be written), opens the item file under the
// item's lock so that row and file belong together, deciphers it from the row's iv, drops the
// 8-byte random prefix and streams the data into `out` in bounded memory, checking the item file
// against its record (integrity::VersionCheck: its length and tree, piece by piece, or the
// SHA-256 of a version recorded before trees) on the way; only then it calls
// out.finish(), exactly once. out.append() runs on a helper thread, a few pieces behind the
// deciphering, one call at a time and in order; out.finish() runs on the caller's thread, once
// every append has returned. Every failure throws before finish(): ExtractError,
// integrity::IntegrityError for a damaged item file, or what `out` throws. A file sink therefore
// never delivers damaged or partial data. Works on a read-only node too.
//
// Returns kUnverified for a version published before digests were recorded.
Verification extract_item(std::string_view name, util::ByteSink& out,
                          const ProgressCallback& progress = {});

// The bytes extract_item writes for `name` as its record tells, or 0 when nothing is recorded
// (no such item, a version published before digests were recorded): how much room an output
// file may set aside before the first byte arrives (util::FileSink::reserve).
std::uint64_t recorded_data_length(std::string_view name);

struct UnpackOptions {
  // Replace existing files and links in the destination (never entering a link); without it an
  // existing entry is refused and nothing is unpacked.
  bool force = false;
};

struct UnpackResult {
  Verification verification = Verification::kUnverified;
  // One line per archive entry passed over on purpose (devices, pipes, sockets), naming it.
  std::vector<std::string> skipped;
};

// Unpacks the folder package `name` into `dir` (created when missing, and removed again when the
// unpack fails), all or nothing: the
// entries are staged inside `dir`, the item file is verified as extract_item does, and only then
// are they moved into place. Symbolic links are restored as they were archived; nothing is ever
// written through a link, outside `dir`, as a device or pipe, or with set-id bits. Throws as
// extract_item does, and ArchiveError for data that is no folder package or an entry that is
// refused; `dir` has then gained nothing.
UnpackResult unpack_item(std::string_view name, const std::filesystem::path& dir,
                         const UnpackOptions& options = {}, const ProgressCallback& progress = {});

}  // namespace karvelt::publish

#endif  // KARVELT_PUBLISH_EXTRACT_DATA_H_
