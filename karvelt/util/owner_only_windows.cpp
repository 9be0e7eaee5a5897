#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/owner_only_windows_internal.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {
namespace {

// The security descriptor text of OwnerOnly's ACL; empty when the user cannot be found.
std::wstring owner_only_sddl(bool inherit) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return {};
  const UniqueHandle token(opened);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  const LocalMemory<wchar_t> owned(text);
  // A protected DACL (D:P) with one allow entry: full file access (FA) for the SID. OICI makes
  // files and folders created inside inherit the entry.
  return std::wstring(L"D:P(A;") + (inherit ? L"OICI" : L"") + L";FA;;;" + text + L")";
}

}  // namespace

OwnerOnly::OwnerOnly(bool inherit) {
  const std::wstring sddl = owner_only_sddl(inherit);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!sddl.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                           sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    descriptor_.reset(descriptor);
  }
  attributes_.bInheritHandle = FALSE;
  // Only borrowed from descriptor_, so it is set after the reset.
  attributes_.lpSecurityDescriptor = descriptor_.get();
}

void create_owner_only_directories(const std::filesystem::path& directory) {
  std::error_code error;
  // The empty path ends the recursion for relative paths: the parent of "a" is empty.
  if (directory.empty() || std::filesystem::is_directory(directory, error)) return;
  create_owner_only_directories(directory.parent_path());
  OwnerOnly security(true);
  if (CreateDirectoryW(directory.c_str(), security.valid() ? security.get() : nullptr)) return;
  // Saved at once, because is_directory may change the last error.
  const DWORD create_error = GetLastError();
  // A folder that someone else created since the check above counts as success; a file of that
  // name does not.
  if (create_error != ERROR_ALREADY_EXISTS || !std::filesystem::is_directory(directory, error)) {
    if (create_error == ERROR_ALREADY_EXISTS) {
      throw_file_error("cannot create folder", directory, ENOTDIR);
    }
    throw_windows_error("cannot create folder", directory, create_error);
  }
}

}  // namespace karvelt::util
