// Asking whether this process may use a file, before slow work that would end in using it.
#ifndef KARVELT_UTIL_FILE_ACCESS_INTERNAL_H_
#define KARVELT_UTIL_FILE_ACCESS_INTERNAL_H_

#include <filesystem>
#include <system_error>

namespace karvelt::util {

// Empty when this process may both read and write the existing `file`; else why not:
// std::errc::permission_denied for a file it may not read or write (on Windows also a read-only
// one), std::errc::no_such_file_or_directory for a missing one, the errno value of other
// failures (on Windows the one closest to the system's error). The file is not changed.
std::error_code read_write_access(const std::filesystem::path& file);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_FILE_ACCESS_INTERNAL_H_
