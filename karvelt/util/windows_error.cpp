#include <cerrno>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {

int errno_from_windows(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    // A file that another process holds open or locked gives the same EACCES as a refused
    // permission, so the errno value alone cannot tell the two apart.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

void throw_windows_error(std::string_view what, const std::filesystem::path& file, DWORD error) {
  throw_file_error(what, file, errno_from_windows(error));
}

[[noreturn]] void throw_last_error(std::string_view what, const std::filesystem::path& file) {
  // The last error belongs to the thread and later Win32 calls may replace it, so call this
  // straight after the failure, with no cleanup between.
  throw_windows_error(what, file, GetLastError());
}

}  // namespace karvelt::util
