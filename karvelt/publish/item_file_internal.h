// Opening and reading an item file (ours, or a peer's copy we hold) as untrusted input: the one
// way extraction, the integrity check, the unchanged test and the holding proofs open one. Not
// installed: only the publish sources include it.
#ifndef KARVELT_PUBLISH_ITEM_FILE_INTERNAL_H_
#define KARVELT_PUBLISH_ITEM_FILE_INTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <variant>

#include "karvelt/util/files.h"
#include "karvelt/util/untrusted_file_internal.h"

namespace karvelt::publish::internal {

// Pieces in which item files are read: memory use does not grow with an item's size.
inline constexpr std::size_t kReadChunk = std::size_t{1} << 20;

using OpenedItemFile = util::OpenedFile;

enum class OpenFailure { kMissing, kNotRegular };

// Opens `file` for reading as util::open_untrusted_file does, a final symbolic link refused: a
// pipe or device in its place is refused at once, never waited on, and so is a link (both
// kNotRegular). Other failures throw std::filesystem::filesystem_error.
std::variant<OpenedItemFile, OpenFailure> open_item_file(const std::filesystem::path& file);

// Fills `out` with the bytes from `offset`, retrying short and interrupted reads. False when the
// file ends before `out` is full (it shrank since it was opened). Throws as read_some does.
bool read_exactly_at(const util::FileDescriptor& fd, std::uint64_t offset,
                     std::span<std::uint8_t> out, const std::filesystem::path& file);

// Reads what is there up to `buffer`'s size, retrying interrupted reads; 0 at the end of the
// file. Throws std::filesystem::filesystem_error naming `file`.
std::size_t read_some(const util::FileDescriptor& fd, std::span<std::uint8_t> buffer,
                      const std::filesystem::path& file);

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_ITEM_FILE_INTERNAL_H_
