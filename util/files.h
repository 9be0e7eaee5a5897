// Whole-file reads and writes.
#ifndef KARVELT_UTIL_FILES_H_
#define KARVELT_UTIL_FILES_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace karvelt::util {

// The whole content of `file`, or nullopt when it does not exist. Throws
// std::filesystem::filesystem_error when it exists but cannot be read.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& file);

enum class FileMode { kDefault, kOwnerOnly };

// Replaces `file` by one holding exactly `content`. The content goes to a
// temporary file beside it first and is renamed over the target, so a failed
// write never leaves a half-written file. kOwnerOnly makes the file readable
// and writable by its owner alone from its creation on, whatever the umask.
// Throws std::filesystem::filesystem_error on failure.
void write_file_replacing(const std::filesystem::path& file, std::string_view content,
                          FileMode mode = FileMode::kDefault);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_FILES_H_
