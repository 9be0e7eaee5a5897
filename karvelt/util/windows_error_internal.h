// Windows error codes as the errno values the rest of the library compares with std::errc, and
// thrown as every other system error is (util/file_error_internal.h). Windows only; not installed.
#ifndef KARVELT_UTIL_WINDOWS_ERROR_INTERNAL_H_
#define KARVELT_UTIL_WINDOWS_ERROR_INTERNAL_H_

#include <windows.h>

#include <filesystem>
#include <string_view>

namespace karvelt::util {

// The errno value closest to the Win32 error `error` (EIO for the ones without a match).
int errno_from_windows(DWORD error);

// throw_file_error with the errno value of the Win32 error `error`.
[[noreturn]] void throw_windows_error(std::string_view what, const std::filesystem::path& file,
                                      DWORD error);

// throw_windows_error with the calling thread's last error.
[[noreturn]] void throw_last_error(std::string_view what, const std::filesystem::path& file);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_WINDOWS_ERROR_INTERNAL_H_
