// Opening a file nobody vouches for, and reading it until a buffer is full: the one way the
// library opens what it reads back or is handed to read (item files and the copies it holds,
// registry files from other nodes, the source file of an insertion, the files of a folder
// package). Not installed: the platform layer is the library's own.
#ifndef KARVELT_UTIL_UNTRUSTED_FILE_INTERNAL_H_
#define KARVELT_UTIL_UNTRUSTED_FILE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "karvelt/util/files.h"

namespace karvelt::util {

// Whether a final symbolic link is followed when a file is opened.
enum class FinalLink { kFollow, kRefuse };

// A regular file open for reading, and its size when it was opened.
struct OpenedFile {
  FileDescriptor file;
  std::uint64_t size = 0;
};

// Why open_untrusted_file opened nothing.
enum class Refusal {
  kMissing,     // no such name (ENOENT), a dangling link followed among them
  kLink,        // a final symbolic link, with FinalLink::kRefuse
  kNotRegular,  // a folder, a FIFO, a device, a socket
};

// Opens `file` for reading, with the same checks for every caller:
// - Only a regular file is opened. The name is looked at first, so that nothing else is opened
//   at all (the open of a FIFO would wait for a writer, that of a device may act on it), and
//   the type is asked again of what was opened, since the name may have been given to something
//   else in between. The size is that of the opened file.
// - The open never waits (a FIFO slipped in between is not waited on; reads of a regular file
//   ignore the flag), never makes a terminal the controlling one, and its descriptor is not
//   inherited by child processes.
// - FinalLink::kRefuse refuses a final symbolic link in the open itself, not only in the look
//   before it; folders on the way are followed (a file beneath a folder that may be hostile is
//   opened one folder at a time instead: util/beneath_internal.h). FinalLink::kFollow takes a
//   link for the file it leads to.
// On Windows, whose file system holds no FIFOs, the look is the opened handle's: a disk file and
// no folder; a reparse point (a symbolic link, a junction) is the link that kRefuse refuses.
// Returns the file, or why nothing was opened. Any other failure of the look, the open or the
// type's inspection throws std::filesystem::filesystem_error with the message `what`, naming
// `file`.
std::variant<OpenedFile, Refusal> open_untrusted_file(const std::filesystem::path& file,
                                                      FinalLink link, std::string_view what);

// The error number that stands for `refusal` in a message: ENOENT, ELOOP, EINVAL.
int refusal_error(Refusal refusal);

// Fills `out` with the bytes of `fd` (named `file`) from `offset`, retrying short and interrupted
// reads, and returns how many it read: fewer than out.size() only when the file ends first.
// Throws as read_at does, with the message `what`.
std::size_t read_full_at(const FileDescriptor& fd, std::uint64_t offset,
                         std::span<std::uint8_t> out, const std::filesystem::path& file,
                         std::string_view what);

// Up to `limit` bytes of the open file `fd` (named `file`) from its start: fewer only when the
// file is shorter.
std::string read_prefix(const FileDescriptor& fd, std::size_t limit,
                        const std::filesystem::path& file);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_UNTRUSTED_FILE_INTERNAL_H_
