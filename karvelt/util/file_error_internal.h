// The one way an operating-system error on a file becomes an exception.
#ifndef KARVELT_UTIL_FILE_ERROR_INTERNAL_H_
#define KARVELT_UTIL_FILE_ERROR_INTERNAL_H_

#include <filesystem>
#include <string_view>

namespace karvelt::util {

// Throws std::filesystem::filesystem_error with the message `what`, naming `file` and carrying
// the error number `error` (an errno value) as a generic error code.
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& file,
                                   int error);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_FILE_ERROR_INTERNAL_H_
