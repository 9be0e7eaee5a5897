// Windows error codes as the errno values the rest of the library compares with std::errc.
// Windows only; not installed.
#ifndef KARVELT_UTIL_WINDOWS_ERROR_INTERNAL_H_
#define KARVELT_UTIL_WINDOWS_ERROR_INTERNAL_H_

#include <windows.h>

namespace karvelt::util {

// The errno value closest to the Win32 error `error` (EIO for the ones without a match).
int errno_from_windows(DWORD error);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_WINDOWS_ERROR_INTERNAL_H_
