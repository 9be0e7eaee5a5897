#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/handle_windows_internal.h"

namespace karvelt::util {

UniqueHandle owned_handle(HANDLE handle) {
  // unique_ptr takes only null for empty, so INVALID_HANDLE_VALUE must be mapped or it would reach
  // CloseHandle.
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

HANDLE handle_of(const FileDescriptor& fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd.get()));
}

FileDescriptor adopt(UniqueHandle handle, const std::filesystem::path& file) {
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_BINARY | _O_NOINHERIT);
  // `handle` still owns here, so the throw closes it.
  if (fd < 0) throw_file_error("cannot open", file, EMFILE);
  // The descriptor closes the handle from now on.
  static_cast<void>(handle.release());
  return FileDescriptor(fd);
}

UniqueHandle open_handle(const std::filesystem::path& file, DWORD access, DWORD disposition,
                         DWORD flags, SECURITY_ATTRIBUTES* security) {
  return owned_handle(
      CreateFileW(file.c_str(), access, kShareAll, security, disposition, flags, nullptr));
}

bool is_link(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) &&
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_own_sid(PSID owner) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
  const UniqueHandle token(opened);
  bool own = false;
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    // Without a buffer the call fails but stores the size needed.
    GetTokenInformation(token.get(), kind, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (!GetTokenInformation(token.get(), kind, buffer.data(), size, &size)) continue;
    // The SID lies inside `buffer`, so it is compared before the pass ends.
    const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    own = own || EqualSid(owner, sid);
  }
  return own;
}

}  // namespace karvelt::util
