// The open of util/untrusted_file_internal.h on Windows: the opened handle is the look.
#include <windows.h>

#include <cerrno>
#include <utility>

#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/untrusted_file_internal.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {

std::variant<OpenedFile, Refusal> open_untrusted_file(const std::filesystem::path& file,
                                                      FinalLink link, std::string_view what) {
  const bool refuse = link == FinalLink::kRefuse;
  // Backup semantics let a folder open as it does on POSIX systems, so that it is refused as no
  // regular file instead of failing with ERROR_ACCESS_DENIED.
  const DWORD flags = (refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0) | FILE_FLAG_BACKUP_SEMANTICS;
  UniqueHandle handle =
      open_handle(file, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags);
  if (!handle) {
    const DWORD error = GetLastError();
    const int code = errno_from_windows(error);
    if (code == ENOENT) return Refusal::kMissing;
    if (code == ELOOP && refuse) return Refusal::kLink;
    throw_windows_error(what, file, error);
  }
  if (refuse && is_link(handle.get())) return Refusal::kLink;
  FileDescriptor fd = adopt(std::move(handle), file);
  const std::optional<std::uint64_t> size = regular_file_size(fd, file, what);
  if (!size) return Refusal::kNotRegular;
  return OpenedFile{std::move(fd), *size};
}

}  // namespace karvelt::util
