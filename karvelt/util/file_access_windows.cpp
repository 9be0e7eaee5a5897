#include <windows.h>

#include "karvelt/util/file_access_internal.h"
#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {

std::error_code read_write_access(const std::filesystem::path& file) {
  // Windows has no access() that heeds ACLs; opening for both is the question itself. Every
  // sharing mode is granted so that a process holding the file open is not disturbed, and an
  // open handle changes neither content nor times.
  const UniqueHandle handle = open_handle(file, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (handle) return {};
  const DWORD error = ::GetLastError();
  // Write-protected media refuse this process as an ACL would: callers print it as such, in the
  // form POSIX systems give it.
  if (error == ERROR_WRITE_PROTECT) return std::make_error_code(std::errc::permission_denied);
  return {errno_from_windows(error), std::generic_category()};
}

}  // namespace karvelt::util
