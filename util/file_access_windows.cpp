#include <windows.h>

#include "util/file_access.h"

namespace karvelt::util {

std::error_code read_write_access(const std::filesystem::path& file) {
  // Windows has no access() that heeds ACLs; opening for both is the question itself. Every
  // sharing mode is granted so that a process holding the file open is not disturbed, and an
  // open handle changes neither content nor times.
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return {};
  }
  const DWORD error = ::GetLastError();
  // The conditions callers test and print, in the form POSIX systems give them, so that a
  // message reads the same on both.
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

}  // namespace karvelt::util
